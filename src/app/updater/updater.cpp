/*
 * Finds, fetches, checks and starts a newer version of the program. Updater::build validates the
 * settings and parses the key once; check then yields an Update that carries a reference to its
 * updater, and the caller passes it to download, verify and install in that order. The updater is
 * const after build and keeps nothing between these steps: the package travels through the
 * caller's memory until install writes it to disk.
 */
#include "app/updater/updater.h"

#include <sys/stat.h>

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "common/private_files.h"
#include "common/text.h"
#include "server/upstream.h"

namespace updater {

namespace fs = std::filesystem;
namespace upstream = server::upstream;

namespace {

// Applied to the endpoints and to the package address from the manifest. The scheme is lowercased
// because URL schemes ignore case, while a relative reference already fails to parse.
bool is_https_url(std::string_view text) {
  auto url = boost::urls::parse_absolute_uri(text);
  return url && common::ascii_lowercase(url->scheme()) == "https" && url->has_authority() &&
         !url->host().empty();
}

bool is_success(int status) {
  return status >= 200 && status <= 299;
}

// The result points into object and is valid only as long as that is; a missing member and one of
// another type both give null.
const std::string* text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::optional<unsigned> download_percent(uint64_t received, std::optional<uint64_t> total) {
  if (!total || *total == 0) return std::nullopt;
  // 128 bits wide, because received times 100 can overflow 64. The min caps the result at 100 when
  // more arrives than was announced; 2 of 3 bytes give 200 / 3, so 66.
  unsigned __int128 part = std::min(received, *total);
  return static_cast<unsigned>(part * 100 / *total);
}

common::Result<std::shared_ptr<const Updater>> Updater::build(Parts parts) {
  if (parts.settings.endpoints.empty()) return common::fail("the updater has no endpoint");
  for (const std::string& endpoint : parts.settings.endpoints) {
    if (!is_https_url(endpoint)) return common::fail("the update endpoint is not an https URL: " + endpoint);
  }
  if (!parts.client) return common::fail("the updater has no HTTP client");
  if (!parts.installer) return common::fail("the updater has no installer");
  VENTARO_TRY_ASSIGN(auto key, minisign::parse_public_key(common::trim_ascii(parts.settings.pubkey)));
  // The constructor is private, which rules out std::make_shared, and a shared_ptr has to own the
  // object before read_manifest can call shared_from_this.
  return std::shared_ptr<const Updater>(new Updater(std::move(parts), key));
}

asio::awaitable<common::Result<std::optional<Update>>> Updater::check() const {
  std::string last_error;
  // An endpoint that cannot be reached, answers outside 2xx or breaks off hands over to the next
  // one. A 204 or a complete body is final, even when the manifest in it turns out to be invalid.
  for (const std::string& endpoint : m_parts.settings.endpoints) {
    upstream::Request request = upstream::with_timeout(
        upstream::with_header(upstream::request_for_url(m_parts.client, "GET", endpoint), "Accept",
                              "application/json"),
        m_parts.settings.timeout);
    upstream::Sent sent = co_await upstream::send(std::move(request));
    if (!sent) {
      last_error = "the update manifest could not be fetched: " + sent.error().detail;
      continue;
    }
    // Tested before is_success, which would accept 204 although it comes without a manifest to
    // read.
    if (sent->status == 204) co_return std::optional<Update>();
    if (!is_success(sent->status)) {
      last_error = "the update server answered with status " + std::to_string(sent->status);
      continue;
    }
    auto body = co_await upstream::read_body(*sent);
    if (!body) {
      last_error = "the update manifest could not be read: " + body.error().detail;
      continue;
    }
    co_return read_manifest(*body);
  }
  // build refuses an empty endpoint list, so at least one round has set last_error; the latest
  // failure is the one reported.
  co_return common::fail(last_error);
}

common::Result<std::optional<Update>> Updater::read_manifest(std::string_view body) const {
  nlohmann::json manifest = common::parse_json(body).value_or(nullptr);
  if (!manifest.is_object()) return common::fail("the update manifest is not a JSON object");
  const std::string* version_text = text_member(manifest, "version");
  std::optional<common::SemanticVersion> version =
      version_text ? common::parse_semver(*version_text) : std::nullopt;
  if (!version) return common::fail("the update manifest has no valid version");
  // Decided before the platforms are looked at: an equal or older version is no update, even when
  // the manifest lists no package for this platform.
  if (common::compare_precedence(*version, m_parts.current_version) != std::strong_ordering::greater) {
    return std::optional<Update>();
  }

  std::string key(platform_key());
  auto platforms = manifest.find("platforms");
  const nlohmann::json* entry = nullptr;
  if (platforms != manifest.end() && platforms->is_object()) {
    auto found = platforms->find(key);
    if (found != platforms->end() && found->is_object()) entry = &*found;
  }
  const std::string* url = entry ? text_member(*entry, "url") : nullptr;
  const std::string* signature = entry ? text_member(*entry, "signature") : nullptr;
  if (!url || !signature) return common::fail("the update manifest has no package for " + key);
  if (!is_https_url(*url)) return common::fail("the package address is not an https URL: " + *url);

  Update update;
  // Kept as the manifest wrote it, because verify compares it as text with the signed version.
  update.version = *version_text;
  if (const std::string* notes = text_member(manifest, "notes")) update.notes = *notes;
  if (const std::string* date = text_member(manifest, "pub_date")) update.pub_date = *date;
  update.url = *url;
  update.signature = *signature;
  update.updater = shared_from_this();
  return std::optional<Update>(std::move(update));
}

asio::awaitable<common::Result<std::string>> Updater::download(const Update& update,
                                                               ChunkObserver on_chunk) const {
  // The observer runs on the client's side of the transfer while this task waits for it.
  upstream::Request request = upstream::with_header(
      upstream::request_for_url(m_parts.client, "GET", update.url), "Accept", "application/octet-stream");
  // A limit on silence, not on the whole transfer, so that a large package on a slow line can take
  // longer than the timeout.
  request = upstream::with_stall_timeout(std::move(request), m_parts.settings.timeout);
  request = upstream::with_body_limit(std::move(request), MAX_PACKAGE_BYTES);
  request = upstream::with_body_observer(
      std::move(request),
      [on_chunk = std::move(on_chunk)](int status, const http::Headers& headers, std::string_view piece) {
        // The body of an error answer must not count as progress.
        if (is_success(status) && on_chunk) on_chunk(piece.size(), http::content_length(headers));
        return true;
      });
  upstream::Sent sent = co_await upstream::send(std::move(request));
  if (!sent) co_return common::fail("the package could not be downloaded: " + sent.error().detail);
  if (!is_success(sent->status)) {
    co_return common::fail("Download request failed with status: " + std::to_string(sent->status));
  }
  auto body = co_await upstream::read_body(*sent);
  if (!body) {
    if (sent->body_too_large()) {
      co_return common::fail("the package is larger than " + std::to_string(MAX_PACKAGE_BYTES >> 20) +
                             " MiB");
    }
    co_return common::fail("the package download broke off: " + body.error().detail);
  }
  co_return std::move(*body);
}

common::Result<void> Updater::verify(const Update& update, std::string_view package) const {
  VENTARO_TRY_ASSIGN(const auto signature, minisign::parse_signature(update.signature));
  // The order matters: the trusted comment is read only after this call has proved it. With
  // require_signed_version set, a correctly signed package for 1.8.0 is still refused below when
  // the manifest announced 1.9.0.
  VENTARO_TRY(minisign::verify(m_key, signature, package));
  if (!m_parts.settings.require_signed_version) return {};
  std::optional<std::string> signed_for = minisign::signed_version(signature.trusted_comment);
  if (!signed_for) return common::fail("the signature does not name the version it was signed for");
  if (*signed_for != update.version) {
    return common::fail("the signature is for version " + *signed_for + ", not " + update.version);
  }
  return {};
}

common::Result<void> Updater::install(const Update& update, std::string_view package) const {
  const fs::path& folder = m_parts.package_folder;
  if (folder.empty()) return common::fail("there is no folder for the update's package");
  if (auto made = common::make_private_folders(folder.parent_path(), folder.filename()); !made) {
    return common::fail("the package folder cannot be made: " + made.error().message);
  }
  // The version is a semantic version: letters, digits, dots, hyphens and plus signs only. Only the
  // user may read or run the package.
  fs::path file = folder / ("ventaro-" + update.version + "-installer");
  if (auto written = common::write_private_file(file, package, S_IRWXU); !written) {
    return common::fail("the package cannot be written: " + written.error().message);
  }
  std::error_code ec;
  auto started = m_parts.installer->start(file, {"--" + m_parts.settings.install_mode});
  if (!started) {
    // A package that did not start is removed again, and an error of the removal is ignored so
    // that the caller sees why the start failed. After a successful start the file stays for the
    // installer.
    fs::remove(file, ec);
    return started;
  }
  return {};
}

}  // namespace updater
