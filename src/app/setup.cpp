#include "app/setup.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <boost/url/parse.hpp>

#include "app/folders.h"
#include "app/sync_task.h"
#include "app/updater/gate.h"
#include "app/updater/startup_log.h"
#include "app/updater/state.h"
#include "app/windows/app_window.h"
#include "common/crypto.h"
#include "common/private_files.h"
#include "common/text.h"
#include "offline/clock.h"
#include "offline/store.h"
#include "printing/settings.h"
#include "printing/state.h"
#include "server/server.h"
#include "server/upstream.h"

namespace app {

namespace fs = std::filesystem;

namespace {

constexpr const char* KEY_ENTRY = "offline-store";
constexpr const char* DATABASE_NAME = "offline.db";

void print_error(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// A rename that never replaces a file: an older set-aside copy keeps its data.
common::Result<void> move_without_replacing(const fs::path& from, const fs::path& to) {
  // The kernel checks and renames in one step and fails with EEXIST when the target exists, so no
  // file can appear between a check and the rename.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  return common::fail(std::strerror(errno));
}

bool is_present(const fs::path& path) {
  std::error_code ec;
  // Links are not followed, so a dangling link counts as present; a path that cannot be examined
  // counts as absent.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// SQLite gives the "-wal" and "-shm" files the mode of the database file: the file is made
// private before it is opened, and companions left by an earlier run get the same mode.
void make_database_private(const fs::path& path) {
  (void)common::make_private_file(path);
  for (const char* suffix : {"-wal", "-shm"}) (void)common::make_private_if_present(path.string() + suffix);
}

// Where a verified package waits for its installer: the local application data, else the
// temporary folder.
fs::path package_folder(App& app) {
  if (auto local = local_folder(app)) return *local / "updates";
  // The temporary folder is shared with other programs, so the name carries the application
  // identifier, which the local folder already has in its path.
  if (auto temp = app.folders().temp()) return *temp / (app.app_id() + "-updates");
  return fs::path();
}

// The pointer leads into `object` and holds only while that object lives unchanged. A missing
// member and one that is not a string both give null.
const std::string* text_member(const nlohmann::ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

// "a/b//" becomes "a/b", and a text made only of slashes becomes empty.
std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

common::Result<std::string, platform::CredentialError> offline_store_key(App& app) {
  platform::CredentialStore& credentials = app.credentials();
  auto read = credentials.read(app.app_id(), KEY_ENTRY);
  // Only a store that answered that there is no such entry gets a new key: a locked entry, or a
  // store that did not answer, keeps the key it holds.
  if (read || read.error().kind != platform::CredentialError::Kind::NotFound) return read;
  std::string bytes = common::random_bytes(32);
  std::string key = common::hex_lower(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  if (auto stored = credentials.write(app.app_id(), KEY_ENTRY, key); !stored) {
    sodium_memzero(key.data(), key.size());
    return tl::unexpected(stored.error());
  }
  return key;
}

// For "offline.db" at time 1700000000 the name is "offline-unreadable-1700000000.db". The time
// keeps copies set aside in different seconds apart.
std::string set_aside_name(const fs::path& database, int64_t unix_time) {
  std::string stem = database.stem().string();
  if (stem.empty()) stem = "offline";
  return stem + "-unreadable-" + std::to_string(unix_time) + ".db";
}

std::optional<offline::Database> open_offline_store(const fs::path& folder, const std::string& key) {
  fs::path path = folder / DATABASE_NAME;
  make_database_private(path);
  auto opened = offline::open_offline_db(path, key);
  if (opened) return std::move(*opened);
  if (opened.error().primary_code() != offline::SQLITE_NOTADB_CODE) {
    print_error("offline store: " + opened.error().text());
    return std::nullopt;
  }

  std::string name = set_aside_name(path, offline::unix_now());
  fs::path moved = folder / name;
  auto set_aside_failed = [&](const std::string& why) {
    print_error("offline store: " + opened.error().text() + "; setting it aside: " + why);
    return std::nullopt;
  };
  if (auto done = move_without_replacing(path, moved); !done) return set_aside_failed(done.error().message);
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path companion = path.string() + suffix;
    if (!is_present(companion)) continue;
    if (auto done = move_without_replacing(companion, moved.string() + suffix); !done) {
      return set_aside_failed(done.error().message);
    }
  }

  make_database_private(path);
  auto fresh = offline::open_offline_db(path, key);
  if (!fresh) {
    print_error("offline store: " + fresh.error().text());
    return std::nullopt;
  }
  // The copy is set aside either way; a failed write only loses the notice of it.
  (void)offline::kv_set(*fresh, "set_aside", name);
  return std::move(*fresh);
}

// Every unusable setting gives null rather than an error, and setup_app then opens the main window
// without an update gate.
std::shared_ptr<const updater::Updater> build_updater(App& app, const StartupContext& context,
                                                      std::shared_ptr<server::upstream::Client> client) {
  auto settings = context.settings.plugin_settings.find("updater");
  if (settings == context.settings.plugin_settings.end() || !settings->is_object()) return nullptr;
  const std::string* key = text_member(*settings, "pubkey");
  if (key == nullptr || common::trim_ascii(*key).empty()) return nullptr;

  auto endpoints = settings->find("endpoints");
  if (endpoints == settings->end() || !endpoints->is_array() || endpoints->empty() ||
      !endpoints->front().is_string()) {
    return nullptr;
  }
  const std::string& endpoint = endpoints->front().get_ref<const std::string&>();
  // An absolute URI needs a scheme, so a relative address gives no updater.
  if (!boost::urls::parse_absolute_uri(endpoint)) return nullptr;

  updater::UpdaterSettings updater_settings;
  updater_settings.pubkey = *key;
  updater_settings.endpoints = {endpoint};
  updater_settings.timeout = std::chrono::seconds(10);
  // A missing member or one of another type keeps the default of UpdaterSettings; the same goes
  // for the install mode below.
  if (auto signed_version = settings->find("requireSignedVersion");
      signed_version != settings->end() && signed_version->is_boolean()) {
    updater_settings.require_signed_version = signed_version->get<bool>();
  }
  if (auto windows = settings->find("windows"); windows != settings->end() && windows->is_object()) {
    if (const std::string* mode = text_member(*windows, "installMode")) updater_settings.install_mode = *mode;
  }

  auto built = updater::Updater::build(updater::Updater::Parts{
      .settings = std::move(updater_settings),
      .client = std::move(client),
      .current_version = context.product.version,
      .installer = app.services().installer,
      .package_folder = package_folder(app),
  });
  return built ? *built : nullptr;
}

common::Result<void> setup_app(const AppHandle& app) {
  const StartupContext& context = *app->states().get<StartupContext>();
  auto executor = app->executor();

  // The offline database: no key, or a file that does not open, leaves the program online only.
  std::optional<offline::Database> database;
  auto key = offline_store_key(*app);
  if (key) {
    auto folder = made_data_folder(*app);
    if (!folder) {
      sodium_memzero(key->data(), key->size());
      return tl::unexpected(folder.error());
    }
    database = open_offline_store(*folder, *key);
    sodium_memzero(key->data(), key->size());
  } else {
    print_error("offline store: no database key: " + key.error().message);
  }
  // A store that could not be reached for the key (locked, or no answer within its bound) is not
  // asked again for the session: the start does not wait for it twice.
  bool store_reachable = key || key.error().kind != platform::CredentialError::Kind::Unavailable;

  // The backend access and the stored session.
  auto client = server::upstream::build_backend_client(
      executor, server::upstream::ClientOptions{.proxy = server::upstream::ProxySettings::from_environment(),
                                                .extra_roots_pem = context.extra_roots_pem,
                                                .report_no_answer = context.report_no_answer});
  server::SessionStore session_store(app->services().credentials, app->app_id());
  std::optional<server::Tokens> tokens;
  if (store_reachable) tokens = server::load_session(session_store);
  std::shared_ptr<platform::Shell> shell = app->services().shell;
  auto server = std::make_shared<server::Server>(
      executor, server::Upstream{without_trailing_slashes(context.backend_url), client},
      std::move(session_store), std::move(tokens), without_trailing_slashes(context.web_origin),
      [shell](const std::string& url) { return server::open_in_browser(*shell, url); });
  if (database) offline::attach_database(server->offline, std::move(*database));
  app->states().manage(server);

  // The printer choices.
  VENTARO_TRY_ASSIGN(const fs::path folder, data_folder(*app));
  fs::path printers = folder / "printers.json";
  app->states().manage(
      std::make_shared<printing::State>(executor, printers, printing::load_settings(printers)));

  // The synchronisation loop, for the whole run.
  spawn_sync_loop(app, server);

  auto state = std::make_shared<updater::State>(executor);
  app->states().manage(state);
  updater::log_startup(app, "start " + context.settings.version);

  std::shared_ptr<const updater::Updater> updater = build_updater(*app, context, client);
  if (updater) {
    if (auto opened = updater::open_updater_window(app); !opened) return opened.map_error(platform::as_error);
    state->gate_active.store(true);
    updater::set_stage_connecting(*state);
    updater::spawn_update_gate(app, std::move(updater));
    return {};
  }
  return windows::open_app_window(app, "main", "/").map_error(platform::as_error);
}

}  // namespace app
