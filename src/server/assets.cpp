#include "server/assets.h"

#include <array>
#include <utility>

#include "build_info.h"
#include "common/percent.h"
#include "common/text.h"

namespace server::assets {

namespace {

constexpr std::string_view HTML_TYPE = "text/html";

bool is_sniff_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Leading tags that mark an HTML document, each followed by a space or ">".
constexpr std::array<std::string_view, 17> HTML_OPENINGS = {
    "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
    "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--",
};

bool starts_with_html_tag(std::string_view content) {
  size_t start = 0;
  while (start < content.size() && is_sniff_space(content[start])) ++start;
  content.remove_prefix(start);
  for (std::string_view opening : HTML_OPENINGS) {
    if (content.size() <= opening.size()) continue;
    if (!common::iequals_ascii(content.substr(0, opening.size()), opening)) continue;
    char after = content[opening.size()];
    if (after == ' ' || after == '>') return true;
  }
  return false;
}

// Only the kinds that decide a type here; plain text is left to the extension.
std::optional<std::string_view> sniff(std::string_view content) {
  if (content.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (content.starts_with("wOFF") || content.starts_with("wOF2")) return "application/font-woff";
  if (starts_with_html_tag(content)) return HTML_TYPE;
  return std::nullopt;
}

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};
constexpr std::array<ExtensionType, 13> EXTENSION_TYPES = {{
    {"bin", "application/octet-stream"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
}};

std::string_view type_by_extension(std::string_view name) {
  std::string_view last_segment = name.substr(name.rfind('/') + 1);
  size_t dot = last_segment.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension = common::ascii_lowercase(last_segment.substr(dot + 1));
  for (const ExtensionType& row : EXTENSION_TYPES) {
    if (row.extension == extension) return row.type;
  }
  return HTML_TYPE;
}

// RFC 9110 token characters.
bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// The separating space makes this a source list that can be put into a policy directive as it is.
std::string map_sources() {
  return std::string(build_info::map_script_source) + " " + build_info::map_domain_source;
}

enum class CacheRule { NoCacheForHtml, NoStore };

http::Answer file_answer(File file, CacheRule rule) {
  Draft draft{http::Answer{.status = 200, .headers = {}, .body = std::move(file.body)}};
  with_header(draft, "Content-Type", file.content_type);
  with_header(draft, "X-Content-Type-Options", "nosniff");
  bool html = file.content_type.starts_with(HTML_TYPE);
  if (rule == CacheRule::NoStore) with_header(draft, "Cache-Control", "no-store");
  if (html) with_header_string(draft, "Content-Security-Policy", CONTENT_SECURITY_POLICY);
  if (html && rule == CacheRule::NoCacheForHtml) with_header(draft, "Cache-Control", "no-cache");
  return finish(std::move(draft));
}

struct UpdaterFile {
  std::string_view path;
  std::string_view type;
};
constexpr std::array<UpdaterFile, 4> UPDATER_TYPES = {{
    {"/_updater", "text/html; charset=utf-8"},
    {"/_updater/updater.js", "text/javascript; charset=utf-8"},
    {"/_updater/lottie_light.min.js", "text/javascript; charset=utf-8"},
    {"/_updater/ventaro.json", "application/json"},
}};

http::Answer not_found() {
  return http::Answer{.status = 404, .headers = {}, .body = {}};
}

}  // namespace

std::string_view content_type(std::string_view content, std::string_view name) {
  // Content wins over the name: PNG bytes under the name "logo.txt" are "image/png".
  if (auto sniffed = sniff(content)) return *sniffed;
  return type_by_extension(name);
}

std::optional<File> lookup(const Bundle& bundle, std::string_view path) {
  // Drops one slash before decoding, so "/" becomes empty and turns into "index.html" below, and
  // "/docs/" is looked up like "/docs".
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string name = common::utf8_lossy(common::percent_decode(path));
  if (name.empty()) {
    name = "index.html";
  } else if (name.front() == '/') {
    name.erase(0, 1);
  }
  // For "docs" the keys are "/docs", "/docs.html", "/docs/index.html" and last the index page, so
  // an unknown path still yields a page as long as the bundle has one.
  const std::array<std::string, 4> tries = {"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                                            "/index.html"};
  for (const std::string& key : tries) {
    const BundleEntry* entry = bundle.find(key);
    if (entry == nullptr) continue;
    std::optional<std::string> body = decompress(*entry);
    // An entry that does not decompress ends the search; later keys are not tried in its place.
    if (!body) return std::nullopt;
    // The type goes by the requested name, not the key that matched. An index page returned for
    // "sales" is therefore recognised as HTML by its content.
    std::string_view type = content_type(*body, name);
    return File{std::move(*body), type};
  }
  return std::nullopt;
}

std::optional<File> lookup(std::string_view path) {
  return lookup(WEB_CLIENT_BUNDLE, path);
}

// A last segment without a dot counts as a page of the client: "/sales/12" does, "/app.js" does
// not.
bool is_app_route(std::string_view path) {
  std::string_view last_segment = path.substr(path.rfind('/') + 1);
  return last_segment.find('.') == std::string_view::npos;
}

std::string content_security_policy(std::string_view script_sources, std::string_view map_sources,
                                    std::string_view connect_sources) {
  std::string policy = "default-src 'self'; script-src ";
  // Sources are inserted as given, so keywords such as 'self' must come with their quotes. The map
  // sources go into both script-src and connect-src.
  policy.append(script_sources).append(" ").append(map_sources);
  policy.append(
      "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; font-src 'self' data:; "
      "connect-src ");
  policy.append(connect_sources).append(" ").append(map_sources);
  policy.append(
      "; frame-src 'self' blob:; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; "
      "form-action 'self'");
  return policy;
}

const std::string CONTENT_SECURITY_POLICY = content_security_policy("'self'", map_sources(), "'self'");

void with_header(Draft& draft, std::string_view name, std::string_view constant) {
  with_header_string(draft, name, std::string(constant));
}

void with_header_string(Draft& draft, std::string_view name, std::string value) {
  // Once spoiled, a draft stays so and later headers are ignored; finish then returns a default
  // answer, not one that lacks a header.
  if (draft.spoiled) return;
  if (!is_header_name(name) || !common::is_header_text(value)) {
    draft.spoiled = true;
    return;
  }
  draft.answer.headers.add(std::string(name), std::move(value));
}

http::Answer finish(Draft draft) {
  if (draft.spoiled) return http::Answer{};
  return std::move(draft.answer);
}

http::Answer updater_file(std::string_view path) {
  for (const UpdaterFile& file : UPDATER_TYPES) {
    if (file.path != path) continue;
    const BundleEntry* entry = UPDATER_FILES.find(path);
    std::optional<std::string> body = entry ? decompress(*entry) : std::nullopt;
    if (!body) return not_found();
    return file_answer(File{std::move(*body), file.type}, CacheRule::NoStore);
  }
  return not_found();
}

http::Answer web_client_file(const Bundle& bundle, std::string_view path) {
  std::optional<File> file = lookup(bundle, path);
  if (!file && is_app_route(path)) file = lookup(bundle, "/index.html");
  if (!file) return not_found();
  return file_answer(std::move(*file), CacheRule::NoCacheForHtml);
}

http::Answer web_client_file(std::string_view path) {
  return web_client_file(WEB_CLIENT_BUNDLE, path);
}

}  // namespace server::assets
