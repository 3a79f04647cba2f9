// The web client's files and the updater page: how a requested path becomes a bundle entry, the
// content types, the headers of each kind of answer, and paths that try to leave the bundle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "build_info.h"
#include "server/assets.h"
#include "support/test_app.h"

namespace test {
// A const at namespace scope is private to its file unless declared extern, so without the keyword
// these lines would declare new objects instead of naming the shared fixtures. They sit in
// namespace test, outside the unnamed namespace below, because the linker matches the full name.
extern const server::assets::Bundle FIXTURE_BUNDLE;
// Must have no "/index.html", so a path that matches nothing has no page to fall back on, but must
// have "/docs/index.html", which shows that the other tries still work.
extern const server::assets::Bundle NO_START_PAGE_BUNDLE;
// Holds exactly 600 entries, "/assets/chunk-1.js" to "/assets/chunk-600.js"; the test that uses it
// hard-codes both the count and the key pattern.
extern const server::assets::Bundle MANY_KEYS_BUNDLE;
}  // namespace test

namespace {

using server::assets::Bundle;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Binary mode keeps line ends as they are on disk, which a byte-for-byte comparison needs on
// Windows. A file that can't be opened gives an empty string, so the problem shows up as a failed
// comparison and not as an exception.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives the decompressed text of one entry, for use as the expected side of a comparison. A
// missing key or a failed decompression becomes a marker text instead of a null dereference, so
// the failure message itself says what went wrong and for which key.
std::string entry_text(const Bundle& bundle, std::string_view key) {
  const server::assets::BundleEntry* entry = bundle.find(key);
  if (entry == nullptr) return "<no entry " + std::string(key) + ">";
  return server::assets::decompress(*entry).value_or("<does not decompress>");
}

// Turns the headers into name and value pairs that can be compared with ==. Order, duplicates and
// the letter case of names all count, so an extra or moved header fails the test.
HeaderList header_list(const http::Answer& answer) {
  HeaderList out;
  for (const http::Header& h : answer.headers) out.emplace_back(h.name, h.value);
  return out;
}

// ---- lookup: the four tries and the content type -------------------------------------------

struct LookupCase {
  // Passed to lookup as written, still percent-encoded.
  std::string path;
  std::string entry;  // the key whose file is expected
  std::string type;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the type. The empty path gets a placeholder because a blank would be unreadable in a failure
// message.
void PrintTo(const LookupCase& c, std::ostream* os) {
  *os << (c.path.empty() ? "(empty path)" : c.path);
}

// GoogleTest names the instantiated suites "Tries/Lookup" and "ContentTypes/Lookup", so the plain
// TEST(Lookup, ...) cases further down can share the word without mixing fixtures.
class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, FindsTheEntryAndItsType) {
  const LookupCase& c = GetParam();
  auto file = server::assets::lookup(test::FIXTURE_BUNDLE, c.path);
  // Has to be an ASSERT: the next lines dereference the optional.
  ASSERT_TRUE(file.has_value());
  // Comparing bodies shows which entry was chosen only if the entries differ in content, so
  // fixture files that a row must tell apart need different text.
  EXPECT_EQ(file->body, entry_text(test::FIXTURE_BUNDLE, c.entry));
  EXPECT_EQ(file->content_type, c.type);
}

// Traced: "/docs" is no key, "/docs.html" is none either, and "/docs/index.html" is found.
// "/app.js//" loses one slash and becomes "/app.js/", which matches in none of its forms, so the
// start page answers. In "/%C3.txt" the byte C3 opens a two-byte sequence but a dot follows, so
// that single byte becomes one replacement character, EF BF BD, and the key is the same one that
// "/%FF.txt" reaches.
INSTANTIATE_TEST_SUITE_P(
    Tries, Lookup,
    ::testing::Values(LookupCase{"/", "/index.html", "text/html"}, LookupCase{"", "/index.html", "text/html"},
                      LookupCase{"/index.html", "/index.html", "text/html"},
                      LookupCase{"/app.js", "/app.js", "text/javascript"},
                      // one trailing "/" is dropped, a second one is not
                      LookupCase{"/app.js/", "/app.js", "text/javascript"},
                      LookupCase{"/app.js//", "/index.html", "text/html"},
                      // the name with ".html", then with "/index.html", and ".html" first when both exist
                      LookupCase{"/page", "/page.html", "text/html"},
                      LookupCase{"/docs", "/docs/index.html", "text/html"},
                      LookupCase{"/docs/", "/docs/index.html", "text/html"},
                      LookupCase{"/guide", "/guide.html", "text/html"},
                      // percent-decoding, and invalid UTF-8 read as the replacement character
                      LookupCase{"/app%2Ejs", "/app.js", "text/javascript"},
                      LookupCase{"/two%20words.txt", "/two words.txt", "text/plain"},
                      LookupCase{"/%FF.txt", "/\xEF\xBF\xBD.txt", "text/plain"},
                      LookupCase{"/%C3.txt", "/\xEF\xBF\xBD.txt", "text/plain"},
                      // keys are exact and case-sensitive; anything else ends at the start page
                      LookupCase{"/APP.JS", "/index.html", "text/html"},
                      LookupCase{"/missing.js", "/index.html", "text/html"},
                      LookupCase{"/ventas/nueva", "/index.html", "text/html"},
                      LookupCase{"/ventas/nueva/", "/index.html", "text/html"}));

// In these rows the path equals the key, so the content type is what is really under test. Two
// neighbours are easy to confuse: an extension that isn't recognised ("/file.unknown") gives
// text/html, while a name with no extension at all ("/README") gives application/octet-stream.
INSTANTIATE_TEST_SUITE_P(ContentTypes, Lookup,
                         ::testing::Values(
                             // a recognised signature decides before the extension
                             LookupCase{"/image.png", "/image.png", "image/png"},
                             LookupCase{"/disguised.txt", "/disguised.txt", "image/png"},
                             LookupCase{"/fragment.js", "/fragment.js", "text/html"},
                             LookupCase{"/font.woff", "/font.woff", "application/font-woff"},
                             LookupCase{"/font.woff2", "/font.woff2", "application/font-woff"},
                             // no signature, or only plain text: the extension, compared in lower case
                             LookupCase{"/almost.js", "/almost.js", "text/javascript"},
                             LookupCase{"/plain.html", "/plain.html", "text/html"},
                             LookupCase{"/blob.bin", "/blob.bin", "application/octet-stream"},
                             LookupCase{"/style.css", "/style.css", "text/css"},
                             LookupCase{"/table.csv", "/table.csv", "text/csv"},
                             LookupCase{"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
                             LookupCase{"/legacy.MJS", "/legacy.MJS", "text/javascript"},
                             LookupCase{"/data.json", "/data.json", "application/json"},
                             LookupCase{"/data.jsonld", "/data.jsonld", "application/ld+json"},
                             LookupCase{"/clip.mp4", "/clip.mp4", "video/mp4"},
                             LookupCase{"/doc.rtf", "/doc.rtf", "application/rtf"},
                             LookupCase{"/logo.svg", "/logo.svg", "image/svg+xml"},
                             LookupCase{"/notes.txt", "/notes.txt", "text/plain"},
                             LookupCase{"/file.unknown", "/file.unknown", "text/html"},
                             LookupCase{"/README", "/README", "application/octet-stream"},
                             // the extension is the last segment's: a dot in a folder name is not one
                             LookupCase{"/v1.2/LICENSE", "/v1.2/LICENSE", "application/octet-stream"}));

TEST(Lookup, ABundleWithoutStartPageAnswersEmpty404s) {
  // The root, a plain name, a nested route, a file name and a path below a file: without a start
  // page each must end in a bare 404 with no headers and no body.
  for (std::string path : {"/", "/nothing", "/ventas/nueva/", "/missing.js", "/app.js/x.css"}) {
    // The checks of every pass report the same source line, so the trace is what tells which path
    // failed.
    SCOPED_TRACE(path);
    http::Answer answer = server::assets::web_client_file(test::NO_START_PAGE_BUNDLE, path);
    EXPECT_EQ(answer.status, 404);
    EXPECT_TRUE(answer.headers.empty());
    EXPECT_TRUE(answer.body.empty());
  }
  // The counterpart of the loop: a path that resolves by adding "/index.html" still works, so the
  // 404s come from the absent fallback and not from a bundle that finds nothing.
  http::Answer found = server::assets::web_client_file(test::NO_START_PAGE_BUNDLE, "/docs");
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.body, entry_text(test::NO_START_PAGE_BUNDLE, "/docs/index.html"));
}

TEST(Lookup, IsAppRouteLooksAtTheLastSegmentOnly) {
  struct Row {
    std::string path;
    bool app_route;
  };
  // The deciding question is whether the last segment holds a dot. "/v1.2/clientes" ends in
  // "clientes" and is a route although a folder has a dot; "/.well-known" isn't one, since a
  // leading dot counts too. A trailing slash doesn't change the result for "/ventas/nueva/".
  for (const Row& row : std::vector<Row>{{"/", true},
                                         {"/ventas", true},
                                         {"/ventas/nueva/", true},
                                         {"/v1.2/clientes", true},
                                         {"/app.js", false},
                                         {"/assets/x.woff2", false},
                                         {"/.well-known", false}}) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(server::assets::is_app_route(row.path), row.app_route);
  }
}

// ---- the tables themselves ------------------------------------------------------------------

TEST(Bundle, HoldsEveryFileOfTheWebClientFolderByteForByte) {
  // Set by the build, and it must be the folder the bundle was generated from. If the folder
  // doesn't exist, the iterator below throws and the test fails.
  const std::filesystem::path root = VENTARO_WEB_DIST_DIR;
  size_t files = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    // The iterator also yields the directories it descends into; they have no entry in the bundle
    // and must not be counted.
    if (!item.is_regular_file()) continue;
    ++files;
    // Builds the key the way the bundle spells it: the path relative to the root, with forward
    // slashes on Windows too, and a leading "/". The file assets/app.js under the root becomes
    // "/assets/app.js".
    std::string key = "/" + item.path().lexically_relative(root).generic_string();
    SCOPED_TRACE(key);
    EXPECT_EQ(entry_text(server::assets::WEB_CLIENT_BUNDLE, key), read_file(item.path()));
  }
  // The loop shows that each file on disk has its entry; equal counts then rule out entries left
  // over from files that are gone.
  EXPECT_EQ(server::assets::WEB_CLIENT_BUNDLE.entries.size(), files);
  // With an empty folder and an empty bundle the checks above would pass with zero on both sides;
  // this one would not.
  EXPECT_NE(server::assets::WEB_CLIENT_BUNDLE.find("/index.html"), nullptr);
}

TEST(Bundle, FindsEachOfManyKeysAndNothingElse) {
  const Bundle& bundle = test::MANY_KEYS_BUNDLE;
  ASSERT_EQ(bundle.entries.size(), 600u);
  // Collects entry addresses, to show that 600 keys lead to 600 different entries.
  std::set<const server::assets::BundleEntry*> seen;
  for (int i = 1; i <= 600; ++i) {
    std::string key = "/assets/chunk-" + std::to_string(i) + ".js";
    const server::assets::BundleEntry* entry = bundle.find(key);
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_EQ(entry->path, key);
    seen.insert(entry);
    // Near misses. For chunk 1 they are "/assets/chunk-1.jsx", "/assets/chunk-1.j",
    // "/Assets/chunk-1.js" and "/assets/chunk-1.js/". "/assets" has 7 characters, so substr(7)
    // keeps the text from the second slash on. A find that compared only a prefix, or ignored
    // case, would be caught here.
    for (std::string miss :
         {key + "x", key.substr(0, key.size() - 1), "/Assets" + key.substr(7), key + "/"}) {
      EXPECT_EQ(bundle.find(miss), nullptr) << miss;
    }
  }
  EXPECT_EQ(seen.size(), 600u);
  EXPECT_EQ(bundle.find(""), nullptr);
  // Numbers 0 and 601 lie just outside the range and have the same shape as real keys.
  EXPECT_EQ(bundle.find("/assets/chunk-0.js"), nullptr);
  EXPECT_EQ(bundle.find("/assets/chunk-601.js"), nullptr);
}

TEST(Bundle, AnEntryThatDoesNotDecompressToItsSizeIsRefused) {
  // Dereferenced without a check, so this test depends on the real bundle having a start page.
  const server::assets::BundleEntry& real = *server::assets::WEB_CLIENT_BUNDLE.find("/index.html");
  // Same compressed bytes with a declared size one too large, and below one too small: the stated
  // size must match the output exactly, in both directions.
  server::assets::BundleEntry longer{real.path, real.brotli, real.size + 1};
  server::assets::BundleEntry shorter{real.path, real.brotli, real.size - 1};
  // The text is itself 17 characters long, so the declared size can't be blamed for the refusal:
  // the bytes have to fail as brotli.
  server::assets::BundleEntry garbage{real.path, "not brotli at all", 17};
  // The control: the unaltered entry decompresses, so the refusals that follow are due to the
  // changed field.
  EXPECT_TRUE(server::assets::decompress(real).has_value());
  EXPECT_FALSE(server::assets::decompress(longer).has_value());
  EXPECT_FALSE(server::assets::decompress(shorter).has_value());
  EXPECT_FALSE(server::assets::decompress(garbage).has_value());
}

// ---- the content security policy ------------------------------------------------------------

TEST(ContentSecurityPolicy, TemplateIsExact) {
  // The map sources go in twice, at the end of script-src and at the end of connect-src, while the
  // third argument opens connect-src. The whole string is compared, so the order of directives,
  // the "; " between them and the absence of a final semicolon are fixed as well.
  EXPECT_EQ(server::assets::content_security_policy(
                "'self'", "https://*.maps-a.example https://*.maps-b.example", "'self' https://api.example"),
            "default-src 'self'; script-src 'self' https://*.maps-a.example https://*.maps-b.example; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; font-src 'self' data:; "
            "connect-src 'self' https://api.example https://*.maps-a.example https://*.maps-b.example; "
            "frame-src 'self' blob:; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; "
            "form-action 'self'");
}

// Directive name to its sources, from the policy the program sends.
std::map<std::string, std::vector<std::string>> directives(const std::string& policy) {
  std::map<std::string, std::vector<std::string>> out;
  std::stringstream all(policy);
  std::string directive;
  // Pieces after the first begin with a space, which the >> below skips. " worker-src 'self'
  // blob:" gives the name worker-src and the sources 'self' and blob:.
  while (std::getline(all, directive, ';')) {
    std::stringstream words(directive);
    std::string name, source;
    words >> name;
    while (words >> source) out[name].push_back(source);
  }
  // An entry is created when a first source is stored, so a directive with no sources would not
  // appear in the map or in its size.
  return out;
}

TEST(ContentSecurityPolicy, AllowsOnlyTheOwnOriginAndTheMapProvider) {
  using Sources = std::vector<std::string>;
  auto policy = directives(server::assets::CONTENT_SECURITY_POLICY);
  // The policy is split at white space, so each of the two build values must be a single source.
  // Two sources in one value would come back as two elements and fail the comparison.
  Sources own_and_maps{"'self'", build_info::map_script_source, build_info::map_domain_source};
  EXPECT_EQ(policy["default-src"], Sources{"'self'"});
  EXPECT_EQ(policy["script-src"], own_and_maps);
  // Equal to script-src, so the policy as sent must add no further origin for connections,
  // although the template has a place for one.
  EXPECT_EQ(policy["connect-src"], own_and_maps);
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the comma inside the braces.
  EXPECT_EQ(policy["frame-src"], (Sources{"'self'", "blob:"}));
  EXPECT_EQ(policy["worker-src"], (Sources{"'self'", "blob:"}));
  EXPECT_EQ(policy["img-src"], (Sources{"'self'", "data:", "blob:", "https:"}));
  EXPECT_EQ(policy["object-src"], Sources{"'none'"});
  // Seven directives are checked by name above. The count catches an added directive that no line
  // here asks for.
  EXPECT_EQ(policy.size(), 11u);
}

// ---- headers of each kind of answer, through the router -------------------------------------

struct AnswerCase {
  std::string method;
  std::string path;
  std::string body_of;  // "web:<key>" or "updater:<key>"
  // The complete list in the order sent, so an unexpected header fails the row too.
  HeaderList headers;
};
void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.method << " " << c.path;
}

// Called while the table rows are built. GoogleTest builds them in InitGoogleTest, after static
// initialisation, so the policy is ready by then; a namespace-level copy in this file might be
// made before it.
const std::string& policy() {
  return server::assets::CONTENT_SECURITY_POLICY;
}

HeaderList start_page_headers() {
  return {{"Content-Type", "text/html"},
          {"X-Content-Type-Options", "nosniff"},
          {"Content-Security-Policy", policy()},
          {"Cache-Control", "no-cache"}};
}
// Ordinary files carry neither a policy nor a Cache-Control header; the exact comparison makes
// that absence part of the test.
HeaderList file_headers(std::string type) {
  return {{"Content-Type", type}, {"X-Content-Type-Options", "nosniff"}};
}
// In HTTP terms no-store forbids keeping a copy, which is stricter than the start page's no-cache:
// that one allows a copy but demands revalidation before reuse.
HeaderList updater_headers(std::string type) {
  return {{"Content-Type", type}, {"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
}

class FileAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(FileAnswers, CarryTheirHeaders) {
  const AnswerCase& c = GetParam();
  // A new program for each row, so no row depends on what an earlier one requested.
  test::TestApp t;
  http::Answer answer = t.route({c.method, c.path, {}, {}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(header_list(answer), c.headers);
  bool updater = c.body_of.starts_with("updater:");
  const Bundle& bundle = updater ? server::assets::UPDATER_FILES : server::assets::WEB_CLIENT_BUNDLE;
  // Cuts at the first colon. In "web:/index.html" it is at index 3, so substr(4) gives
  // "/index.html"; in "updater:/_updater" it is at index 7, and "/_updater" remains.
  EXPECT_EQ(answer.body, entry_text(bundle, c.body_of.substr(c.body_of.find(':') + 1)));
}

// The first rows show what doesn't matter for reaching the start page: a full URL instead of a
// path, POST instead of GET, a query string. "/api" on its own is no program route and is treated
// like any app route. Among the updater files, the JSON one has no charset in its type.
INSTANTIATE_TEST_SUITE_P(
    Table, FileAnswers,
    ::testing::Values(
        AnswerCase{"GET", "/", "web:/index.html", start_page_headers()},
        AnswerCase{"GET", "vq://localhost/", "web:/index.html", start_page_headers()},
        AnswerCase{"GET", "/index.html", "web:/index.html", start_page_headers()},
        AnswerCase{"POST", "/index.html?x=1", "web:/index.html", start_page_headers()},
        AnswerCase{"GET", "/ventas/nueva", "web:/index.html", start_page_headers()},
        AnswerCase{"GET", "/ventas/nueva/", "web:/index.html", start_page_headers()},
        AnswerCase{"GET", "/api", "web:/index.html", start_page_headers()},
        AnswerCase{"GET", "/assets/app.js", "web:/assets/app.js", file_headers("text/javascript")},
        AnswerCase{"GET", "/assets/app.css", "web:/assets/app.css", file_headers("text/css")},
        AnswerCase{"GET", "/logo.svg", "web:/logo.svg", file_headers("image/svg+xml")},
        AnswerCase{"GET", "/logo.png", "web:/logo.png", file_headers("image/png")},
        AnswerCase{"GET", "/_updater", "updater:/_updater",
                   [] {
                     // Of the four updater files only the HTML page carries the policy. It comes
                     // last, after Cache-Control, whereas on the start page it stands before it;
                     // the order matters to the comparison.
                     HeaderList h = updater_headers("text/html; charset=utf-8");
                     h.emplace_back("Content-Security-Policy", policy());
                     return h;
                   }()},
        AnswerCase{"GET", "/_updater/updater.js", "updater:/_updater/updater.js",
                   updater_headers("text/javascript; charset=utf-8")},
        AnswerCase{"GET", "/_updater/lottie_light.min.js", "updater:/_updater/lottie_light.min.js",
                   updater_headers("text/javascript; charset=utf-8")},
        AnswerCase{"GET", "/_updater/ventaro.json", "updater:/_updater/ventaro.json",
                   updater_headers("application/json")},
        // not one of the four exact paths: the web client's start page
        AnswerCase{"GET", "/_updater/", "web:/index.html", start_page_headers()},
        AnswerCase{"GET", "/_updater/other.js", "web:/index.html", start_page_headers()},
        AnswerCase{"GET", "/_Updater", "web:/index.html", start_page_headers()}));

TEST(UpdaterFiles, EachIsTheFileItWasMadeFrom) {
  // One of the sources compared below lies in node_modules, so the packages must be installed. If
  // the file is absent, read_file gives an empty string and the body check fails.
  const std::filesystem::path root = VENTARO_SOURCE_DIR;
  struct Row {
    std::string path;
    std::filesystem::path file;
  };
  for (const Row& row :
       std::vector<Row>{{"/_updater", root / "updater-page/index.html"},
                        {"/_updater/updater.js", root / "updater-page/updater.js"},
                        {"/_updater/ventaro.json", root / "updater-page/ventaro.json"},
                        {"/_updater/lottie_light.min.js",
                         root / "node_modules/lottie-web/build/player/lottie_light.min.js"}}) {
    SCOPED_TRACE(row.path);
    // Calls the function directly and not through the router, so what is seen here is its own
    // answer, before any fallback to the web client.
    http::Answer answer = server::assets::updater_file(row.path);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, read_file(row.file));
  }
  // Alone, the function answers 404 for an unknown name. Through the router the same path gives
  // the start page, as the table above expects.
  EXPECT_EQ(server::assets::updater_file("/_updater/").status, 404);
}

// ---- paths that try to leave the bundle -------------------------------------------------------

class Traversal : public ::testing::TestWithParam<std::string> {};

// The bundle is a table in memory: a hostile path can only name one of its entries, and since none
// of these names one, each gets the start page.
TEST_P(Traversal, EndsAtTheStartPage) {
  test::TestApp t;
  http::Answer answer = t.get(GetParam());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, entry_text(server::assets::WEB_CLIENT_BUNDLE, "/index.html"));
  // Headers are compared as well, so a hostile path can't be told from an ordinary route by its
  // answer.
  EXPECT_EQ(header_list(answer), start_page_headers());
}

// The %00 rows hold a NUL once decoded; a comparison that stopped there would turn
// "/assets/app.js%00.png" into "/assets/app.js". The bytes c0 ae are an overlong form of a dot,
// invalid in UTF-8, and must not become one. "/./assets/./app.js" shows that dot segments aren't
// resolved: if they were, it would name a real file.
INSTANTIATE_TEST_SUITE_P(Paths, Traversal,
                         ::testing::Values("/../", "/../../../../etc/passwd", "/assets/../../etc/passwd",
                                           "/%2e%2e/%2e%2e/etc/passwd", "/%2e%2e/",
                                           "/assets/%2E%2E/%2E%2E/etc/hosts", "/..%2f..%2fetc%2fpasswd",
                                           "/%00", "/index.html%00", "/assets/app.js%00.png",
                                           "/%c0%ae%c0%ae/%c0%ae%c0%ae/etc/passwd",
                                           "/..\\..\\windows\\win.ini", "//etc/passwd", "/./assets/./app.js",
                                           "/%2fetc%2fpasswd"));

// ---- answers under construction -------------------------------------------------------------

TEST(Draft, AHeaderThatCannotBeAddedSpoilsTheWholeAnswer) {
  struct Row {
    std::string name;
    std::string value;
    bool spoils;
  };
  // CR and LF would start a second header line, hence the X-Split row. The NUL value is given with
  // its length, 3, because building the string from the bare literal would stop at the NUL and
  // leave "a". A tab is the one control character here that a value may hold.
  for (const Row& row : std::vector<Row>{{"X-Fine", "a value\twith tab", false},
                                         {"X-Split", "a\r\nSet-Cookie: x=1", true},
                                         {"X-Nul", std::string("a\0b", 3), true},
                                         {"X-Latin", "caf\xC3\xA9", true},
                                         {"Bad Name", "v", true},
                                         {"", "v", true},
                                         {"X:Colon", "v", true}}) {
    SCOPED_TRACE(row.name);
    // Starts with status 404 and a body, so an answer that was reset can be told from one that was
    // left alone.
    server::assets::Draft draft{http::Answer{.status = 404, .headers = {}, .body = "body"}};
    // A good header before the doubtful one and another after it: the first must be lost with the
    // rest, and the second must not bring a spoiled draft back to life.
    server::assets::with_header(draft, "Content-Type", "text/plain");
    server::assets::with_header_string(draft, row.name, row.value);
    server::assets::with_header(draft, "X-After", "1");
    http::Answer answer = server::assets::finish(std::move(draft));
    // A spoiled draft ends as an empty answer with status 200, so the 404 set above is gone too. A
    // caller can't recognise it by an error status.
    if (row.spoils) {
      EXPECT_EQ(answer.status, 200);
      EXPECT_TRUE(answer.headers.empty());
      EXPECT_TRUE(answer.body.empty());
    } else {
      EXPECT_EQ(answer.status, 404);
      EXPECT_EQ(header_list(answer),
                (HeaderList{{"Content-Type", "text/plain"}, {row.name, row.value}, {"X-After", "1"}}));
      EXPECT_EQ(answer.body, "body");
    }
  }
}

}  // namespace
