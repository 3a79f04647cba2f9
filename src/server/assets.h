#pragma once
// The web client's files from the embedded asset bundle, the updater window's page, and the
// security headers they are served with.
#include <optional>
#include <string>
#include <string_view>

#include "common/http.h"
#include "server/asset_bundle.h"

namespace server::assets {

// The embedded tables, generated at build time from the web client's build folder and from the
// updater page's files.
extern const Bundle WEB_CLIENT_BUNDLE;
extern const Bundle UPDATER_FILES;

struct File {
  std::string body;               // decompressed
  std::string_view content_type;  // one of the constant types
};

// A path as requested (never decoded) to the bundle's file: one trailing "/" dropped, then
// percent-decoded, then the name itself, the name with ".html", the name with "/index.html" and
// finally "index.html".
std::optional<File> lookup(std::string_view path);
std::optional<File> lookup(const Bundle& bundle, std::string_view path);

// True for a path of the web client's own navigation rather than of a file: its last segment has
// no ".".
bool is_app_route(std::string_view path);

// The type of a found file: its content's signature when that is recognised, else the
// extension of the requested name.
std::string_view content_type(std::string_view content, std::string_view name);

std::string content_security_policy(std::string_view script_sources, std::string_view map_sources,
                                    std::string_view connect_sources);
// The policy of every HTML answer: scripts and connections from the program's own origin and the
// map provider's sources.
extern const std::string CONTENT_SECURITY_POLICY;

// An answer under construction. A header that is not valid header text cannot be added and spoils
// the whole answer, which is then sent as an empty 200 without headers.
struct Draft {
  http::Answer answer;
  bool spoiled = false;
};
void with_header(Draft& draft, std::string_view name, std::string_view constant);
void with_header_string(Draft& draft, std::string_view name, std::string value);
http::Answer finish(Draft draft);

// The four files of the updater window's page, by their exact paths.
http::Answer updater_file(std::string_view path);
// The web client's files; 404 with no headers and an empty body when nothing is found.
http::Answer web_client_file(std::string_view path);
http::Answer web_client_file(const Bundle& bundle, std::string_view path);

}  // namespace server::assets
