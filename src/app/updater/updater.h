#pragma once
// The updater: the manifest check, the package download, the signature check and the start of the
// installer. The manifest is the program's own format (see the README):
//   {"version": "1.8.0", "notes": "...", "pub_date": "2026-01-31T09:05:07Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../ventaro-1.8.0-installer",
//                                   "signature": "<base64 of the package's minisign signature file>"}}}
// A version is an update only when it is newer than the running one.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/updater/minisign.h"
#include "app/updater/state.h"
#include "common/result.h"
#include "common/semver.h"
#include "platform/installer.h"

namespace server::upstream {
class Client;
}

namespace updater {

// The manifest's key of the packages for this platform.
std::string_view platform_key();

struct UpdaterSettings {
  std::string pubkey;                  // the base64 text of a minisign public-key file
  std::vector<std::string> endpoints;  // manifest addresses, tried in order; https only
  bool require_signed_version = true;  // the signature's trusted comment must name the version
  std::string install_mode = "passive";
  std::chrono::milliseconds timeout{
      10'000};  // the manifest request; the download fails after as long without data
};

// Told of each piece of the package: its length, and the size the answer announced (when it did).
using ChunkObserver = std::function<void(size_t length, std::optional<uint64_t> total)>;

// The largest package the updater downloads.
inline constexpr uint64_t MAX_PACKAGE_BYTES = 512ull << 20;

class Updater : public std::enable_shared_from_this<Updater> {
 public:
  struct Parts {
    UpdaterSettings settings;
    std::shared_ptr<server::upstream::Client> client;
    common::SemanticVersion current_version;
    std::shared_ptr<platform::Installer> installer;
    std::filesystem::path package_folder;  // where a verified package is written before it is started
  };

  // Refuses an empty endpoint list, an endpoint that is not an https URL, a key that is not a
  // minisign public key, and a missing client or installer.
  static common::Result<std::shared_ptr<const Updater>> build(Parts parts);

  // None when the manifest announces no newer version (or the server answers 204).
  asio::awaitable<common::Result<std::optional<Update>>> check() const;
  // The package's bytes; a status outside 2xx fails with "Download request failed with status: ".
  asio::awaitable<common::Result<std::string>> download(const Update& update, ChunkObserver on_chunk) const;
  // The signature against the built-in key and, when required, the version it names.
  common::Result<void> verify(const Update& update, std::string_view package) const;
  // Writes the package into the package folder (only the user can run it) and starts its installer.
  common::Result<void> install(const Update& update, std::string_view package) const;

  const UpdaterSettings& settings() const { return m_parts.settings; }

 private:
  Updater(Parts parts, minisign::PublicKey key) : m_parts(std::move(parts)), m_key(key) {}
  common::Result<std::optional<Update>> read_manifest(std::string_view body) const;

  Parts m_parts;
  minisign::PublicKey m_key;
};

// Percent of a download: min(received, total) x 100 / total, rounded down; none without a total or
// with a total of 0.
std::optional<unsigned> download_percent(uint64_t received, std::optional<uint64_t> total);

}  // namespace updater
