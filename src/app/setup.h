#pragma once
// The setup step: builds and registers the shared states and opens the first window. Runs once on
// the main thread when the event loop is ready, before any window exists; reads the built-in
// configuration from the state registry.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/config.h"
#include "app/updater/updater.h"
#include "common/result.h"
#include "offline/database.h"

namespace app {

common::Result<void> setup_app(const AppHandle& app);

// The built-in address without its trailing "/" characters.
std::string without_trailing_slashes(std::string url);

// The database key from the credential entry "offline-store", made from 32 random bytes (as 64
// lower-case hexadecimal characters) and stored only when the store answered that the entry does
// not exist; the store's error when it cannot be read or written (no key).
common::Result<std::string, platform::CredentialError> offline_store_key(App& app);

// Opens "offline.db" in the folder. A file that is not a database (or has another key) is moved
// aside with its "-wal" and "-shm" companions and a fresh one is made, which records the new name
// under "set_aside". Failures are written to standard error and leave no database.
std::optional<offline::Database> open_offline_store(const std::filesystem::path& folder,
                                                    const std::string& key);
// "offline-unreadable-<unix time>.db" for "offline.db".
std::string set_aside_name(const std::filesystem::path& database, int64_t unix_time);

// The updater from the built-in settings; none for an empty key, an address that does not parse or
// is not https, or a build that fails.
std::shared_ptr<const updater::Updater> build_updater(App& app, const StartupContext& context,
                                                      std::shared_ptr<server::upstream::Client> client);

}  // namespace app
