// What the backend road lets through and what reaches the backend: the segment check and the
// allowed areas, the body limit, the encoding of path and query, the copied headers, the method and
// body, and the answer's shaping for the webview.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <thread>

#include "common/text.h"
#include "proxy_fixture.h"

namespace {

using namespace proxy_test;
using server::Json;
using test::Reply;

// ---- refusals before anything is sent ------------------------------------------------------------

struct PathCase {
  std::string name;
  std::string rest;
  int status;  // signed out: 400 bad segment, 404 outside the areas, 401 passed both checks
};
void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.rest;
}

class PathChecks : public ProxyTest, public ::testing::WithParamInterface<PathCase> {};

// Nobody signs in, so the status shows how far a request got: 400 at the segment check, 404 at the
// area check, 401 once both have let it through. Whatever the result, the backend must see
// nothing.
TEST_P(PathChecks, ComeBeforeTheSession) {
  auto answer = get(GetParam().rest);
  EXPECT_EQ(answer.status, GetParam().status);
  if (GetParam().status == 400) {
    EXPECT_EQ(answer.body, R"({"error":"Solicitud inválida."})");
  }
  if (GetParam().status == 404) {
    EXPECT_EQ(answer.body, R"({"error":"No encontrado."})");
  }
  if (GetParam().status == 401) {
    EXPECT_EQ(answer.body, R"({"error":"No autenticado."})");
  }
  EXPECT_TRUE(backend.requests().empty());
}

// A segment is decoded once and then up to three times more, and is refused if any stage gives a
// dot segment or a slash. "%2525252e" turns into "%25252e", "%252e", "%2e" and then ".", so it is
// refused; "%252525252e" needs one step more and passes. Text that is not UTF-8 is refused after
// the first decoding only: "%FF" fails, but "%25FF" becomes the harmless text "%FF". "other/.."
// gives 400 and not 404, so segments are checked before areas.
INSTANTIATE_TEST_SUITE_P(
    Segments, PathChecks,
    ::testing::Values(PathCase{"nothing", "", 400}, PathCase{"trailing_slash", "me/", 400},
                      PathCase{"doubled_slash", "companies//7", 400}, PathCase{"dot", "companies/./7", 400},
                      PathCase{"dot_dot", "companies/7/..", 400},
                      PathCase{"encoded_dot_dot", "companies/%2e%2E", 400},
                      PathCase{"encoded_slash", "companies/a%2Fb", 400},
                      PathCase{"encoded_backslash", "companies/a%5cb", 400},
                      PathCase{"raw_backslash", "companies/a\\b", 400},
                      PathCase{"slash_after_one_more_decoding", "companies/a%252Fb", 400},
                      PathCase{"dot_dot_after_one_more", "companies/%252e%252e", 400},
                      PathCase{"dot_dot_after_two_more", "companies/%25252e%25252e", 400},
                      PathCase{"dot_dot_after_three_more", "companies/%2525252e%2525252e", 400},
                      PathCase{"dot_dot_only_after_four_more", "companies/%252525252e%252525252e", 401},
                      PathCase{"not_utf8", "companies/%FF", 400},
                      PathCase{"not_utf8_only_when_decoded_again", "companies/%25FF", 401},
                      PathCase{"three_dots", "companies/...", 401},
                      PathCase{"stray_percent", "companies/%zz", 401},
                      PathCase{"bad_segment_outside_the_areas", "other/..", 400}),
    [](const auto& info) { return info.param.name; });

// The first segment is compared whole, after decoding and with regard to case: "%6De" is "me" and
// passes, while "Me", "companiesx" and "companies-old" do not. "auth" is outside the areas, so the
// webview cannot call the refresh through this road.
INSTANTIATE_TEST_SUITE_P(
    Areas, PathChecks,
    ::testing::Values(PathCase{"companies", "companies", 401}, PathCase{"company", "companies/7/items", 401},
                      PathCase{"me", "me", 401}, PathCase{"permissions", "permissions", 401},
                      PathCase{"locations", "locations/1", 401}, PathCase{"dgii", "dgii/rnc/1", 401},
                      PathCase{"fiscal", "fiscal", 401}, PathCase{"business_types", "business-types", 401},
                      PathCase{"maps", "maps/tiles/1", 401}, PathCase{"encoded_area_name", "%6De", 401},
                      PathCase{"longer_first_segment", "companiesx", 404},
                      PathCase{"area_as_prefix", "companies-old/7", 404},
                      PathCase{"other_area", "users/1", 404}, PathCase{"auth", "auth/refresh", 404},
                      PathCase{"health", "health", 404}, PathCase{"capitals", "Me", 404}),
    [](const auto& info) { return info.param.name; });

// Covers both kinds of refusal, the unknown area and the missing session, since each has a text of
// its own to translate.
TEST_F(ProxyTest, RefusalsAreInTheRequestsLanguage) {
  auto answer = get("users", headers({{"x-vq-language", "en"}}));
  EXPECT_EQ(answer.body, R"({"error":"Not found."})");
  answer = get("me", headers({{"x-vq-language", "en"}}));
  EXPECT_EQ(answer.body, R"({"error":"Not signed in."})");
}

struct SizeCase {
  bool signed_in;
  size_t size;
  int status;
};
// The table below passes no naming function, so this text is what tells its cases apart in the
// output.
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << (c.signed_in ? "signed in, " : "signed out, ") << c.size << " bytes";
}

class ForwardedBodyLimit : public ProxyTest, public ::testing::WithParamInterface<SizeCase> {};

// The limit is checked after the session and before anything is sent, so the backend gets the
// request in the 201 case alone.
TEST_P(ForwardedBodyLimit, IsSixteenMebibytesAndComesAfterTheSession) {
  backend.on("POST", "/companies/7/files", Reply::json(201, {{"ok", true}}));
  if (GetParam().signed_in) sign_in();
  // The content does not matter, just its length, so a run of one letter will do.
  auto answer = call("POST", "companies/7/files", std::string(GetParam().size, 'x'),
                     headers({{"Content-Type", "application/octet-stream"}}));
  EXPECT_EQ(answer.status, GetParam().status);
  if (GetParam().status == 413) {
    EXPECT_EQ(answer.body, R"({"error":"El archivo o la solicitud es demasiado grande."})");
  }
  auto sent = backend.requests_to("/companies/7/files");
  // Fatal on the wrong number of requests; the block below then looks at the body only when one
  // arrived.
  ASSERT_EQ(sent.size(), GetParam().status == 201 ? 1u : 0u);
  if (!sent.empty()) {
    // Compares lengths and not contents, which keeps a failure from printing 16 MiB.
    EXPECT_EQ(sent[0].body.size(), GetParam().size);
  }
}

// The limit is inclusive: MAX_BODY bytes pass and one more gives 413. The third case is also one
// byte over, but signed out, and gets 401, which shows that the session is checked first.
INSTANTIATE_TEST_SUITE_P(Table, ForwardedBodyLimit,
                         ::testing::Values(SizeCase{true, server::proxy::MAX_BODY, 201},
                                           SizeCase{true, server::proxy::MAX_BODY + 1, 413},
                                           SizeCase{false, server::proxy::MAX_BODY + 1, 401}));

// ---- what the backend receives ---------------------------------------------------------------------

struct EncodingCase {
  std::string name;
  std::string rest;  // with the query as the web client wrote it
  std::string path;  // as the backend receives it
  // No value means that there was no '?' at all; an empty string means a '?' with nothing after
  // it. The two must stay distinct on the way to the backend.
  std::optional<std::string> query;
};
void PrintTo(const EncodingCase& c, std::ostream* os) {
  *os << c.rest;
}

class Encoding : public ProxyTest, public ::testing::WithParamInterface<EncodingCase> {};

// Path and query are treated differently. Path segments are decoded for the checks and encoded
// afresh, so the backend sees one uniform spelling. The query is not decoded and keeps the
// client's own escapes.
TEST_P(Encoding, SendsTheSegmentsEncodedAgainAndTheQueryAsReceived) {
  sign_in();
  backend.on("GET", GetParam().path, Reply::json(200, {{"ok", true}}));
  auto answer = get(GetParam().rest);
  EXPECT_EQ(answer.status, 200);
  // Takes every request and not just those to the expected path, so a wrongly encoded path shows
  // up in the comparison below instead of as a missing request.
  auto sent = backend.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, GetParam().path);
  // Checked apart from the text, because "/me" and "/me?" would both give an empty query string.
  EXPECT_EQ(sent[0].has_query, GetParam().query.has_value());
  if (GetParam().query) {
    EXPECT_EQ(sent[0].query, *GetParam().query);
  }
}

// "%c3%b1" and the raw bytes C3 B1 both arrive as "%C3%B1", and "%7E%21" as "~!", since those two
// need no escape. A '+' in the path is a literal plus and becomes "%2B"; in the query it is left
// alone. A '%' that starts no escape stands for itself, so "%zz" is sent as "%25zz". Decoding for
// the path sent happens once: "%252525252e" becomes "%2525252e" and is encoded back to what came
// in.
INSTANTIATE_TEST_SUITE_P(
    Table, Encoding,
    ::testing::Values(
        EncodingCase{"plain", "me", "/me", std::nullopt},
        EncodingCase{"space", "companies/7/a%20b", "/companies/7/a%20b", std::nullopt},
        EncodingCase{"non_ascii_upper_case_hex", "companies/7/%c3%b1", "/companies/7/%C3%B1", std::nullopt},
        EncodingCase{"raw_non_ascii", "companies/7/\xC3\xB1", "/companies/7/%C3%B1", std::nullopt},
        EncodingCase{"kept_as_they_are", "companies/7/~!'()*-._", "/companies/7/~!'()*-._", std::nullopt},
        EncodingCase{"decoded_tilde_and_bang", "companies/7/%7E%21", "/companies/7/~!", std::nullopt},
        EncodingCase{"delimiters", "companies/7/a+b:c@d,e;f=g&h$",
                     "/companies/7/a%2Bb%3Ac%40d%2Ce%3Bf%3Dg%26h%24", std::nullopt},
        EncodingCase{"percent_sign", "companies/7/100%25", "/companies/7/100%25", std::nullopt},
        EncodingCase{"stray_percent", "companies/7/%zz", "/companies/7/%25zz", std::nullopt},
        EncodingCase{"four_decodings_deep", "companies/%252525252e", "/companies/%252525252e", std::nullopt},
        EncodingCase{"query", "companies/7/items?limit=60&search=pan%20dulce", "/companies/7/items",
                     "limit=60&search=pan%20dulce"},
        EncodingCase{"empty_query", "me?", "/me", ""},
        EncodingCase{"query_escapes_untouched", "me?q=%41+b", "/me", "q=%41+b"},
        // What a URL cannot carry is escaped; the rest of the query stays as written.
        EncodingCase{"brackets_and_bar", "me?filter[status]=a|b", "/me", "filter%5Bstatus%5D=a%7Cb"},
        EncodingCase{"stray_percent_in_query", "me?q=50%", "/me", "q=50%25"}),
    [](const auto& info) { return info.param.name; });

struct HeaderCase {
  std::string name;
  http::Headers request;
  // The name to look up at the backend, which may differ from the one in the request:
  // x-vq-language is checked as accept-language.
  std::string header;                // at the backend
  std::optional<std::string> value;  // none: not sent
};
void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << c.name;
}

class CopiedHeaders : public ProxyTest, public ::testing::WithParamInterface<HeaderCase> {};

// Sends one POST with the given headers and looks at a single header as the backend got it.
TEST_P(CopiedHeaders, FollowTheirRules) {
  sign_in();
  backend.on("POST", "/companies/7/invoices", Reply::json(201, Json::object()));
  call("POST", "companies/7/invoices", "{}", GetParam().request);
  auto sent = backend.requests_to("/companies/7/invoices");
  // A header that breaks its rule is left out, but the request itself must still arrive.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header(GetParam().header), GetParam().value);
}

// The longest idempotency key that is passed on; the table adds one more 'k' to go over the limit.
const std::string KEY_100(100, 'k');
// 128 letters and two quotes make 130 characters, the longest tag that is passed on.
const std::string TAG_130 = "\"" + std::string(128, 't') + "\"";

// Values are passed on whole or not at all: the byte 0x80 drops the content type, and a key of 101
// characters is not shortened. For entity tags the "W/" prefix does not count towards the 130, so
// a weak tag of 132 characters passes. The row of 131 swaps the opening quote for a quote and one
// more 't'. "es-DO,en;q=0.5" is reduced to "es", and "fr-FR" sends no language. Authorization,
// Accept and User-Agent are replaced by the server's own values, while cookies and the origin are
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, CopiedHeaders,
    ::testing::Values(
        HeaderCase{"content_type", headers({{"Content-Type", "application/json; charset=utf-8"}}),
                   "content-type", "application/json; charset=utf-8"},
        HeaderCase{"no_content_type", {}, "content-type", std::nullopt},
        HeaderCase{"content_type_not_text", headers({{"Content-Type", "text/plain\x80"}}), "content-type",
                   std::nullopt},
        HeaderCase{"idempotency_key", headers({{"Idempotency-Key", "sale-1a2B"}}), "idempotency-key",
                   "sale-1a2B"},
        HeaderCase{"idempotency_key_of_100", headers({{"Idempotency-Key", KEY_100}}), "idempotency-key",
                   KEY_100},
        HeaderCase{"idempotency_key_of_101", headers({{"Idempotency-Key", KEY_100 + "k"}}), "idempotency-key",
                   std::nullopt},
        HeaderCase{"idempotency_key_with_underscore", headers({{"Idempotency-Key", "sale_1"}}),
                   "idempotency-key", std::nullopt},
        HeaderCase{"empty_idempotency_key", headers({{"Idempotency-Key", ""}}), "idempotency-key",
                   std::nullopt},
        HeaderCase{"entity_tag", headers({{"If-None-Match", "\"v1.2_3-4\""}}), "if-none-match",
                   "\"v1.2_3-4\""},
        HeaderCase{"weak_entity_tag", headers({{"If-None-Match", "W/\"v1\""}}), "if-none-match", "W/\"v1\""},
        HeaderCase{"entity_tag_of_130", headers({{"If-None-Match", TAG_130}}), "if-none-match", TAG_130},
        HeaderCase{"weak_entity_tag_of_130", headers({{"If-None-Match", "W/" + TAG_130}}), "if-none-match",
                   "W/" + TAG_130},
        HeaderCase{"entity_tag_of_131", headers({{"If-None-Match", "\"t" + TAG_130.substr(1)}}),
                   "if-none-match", std::nullopt},
        HeaderCase{"unquoted_entity_tag", headers({{"If-None-Match", "v1"}}), "if-none-match", std::nullopt},
        HeaderCase{"empty_quotes", headers({{"If-None-Match", "\"\""}}), "if-none-match", std::nullopt},
        HeaderCase{"space_in_tag", headers({{"If-None-Match", "\"a b\""}}), "if-none-match", std::nullopt},
        HeaderCase{"any_tag", headers({{"If-None-Match", "*"}}), "if-none-match", std::nullopt},
        HeaderCase{"english", headers({{"x-vq-language", "en"}}), "accept-language", "en"},
        HeaderCase{"spanish", headers({{"x-vq-language", "es"}}), "accept-language", "es"},
        HeaderCase{"spanish_from_the_webview", headers({{"Accept-Language", "es-DO,en;q=0.5"}}),
                   "accept-language", "es"},
        HeaderCase{"other_language", headers({{"Accept-Language", "fr-FR"}}), "accept-language",
                   std::nullopt},
        HeaderCase{"no_language", {}, "accept-language", std::nullopt},
        HeaderCase{"webview_authorization", headers({{"Authorization", "Bearer web"}}), "authorization",
                   "Bearer " + ACCESS},
        HeaderCase{"webview_accept", headers({{"Accept", "application/json"}}), "accept", "*/*"},
        HeaderCase{"webview_user_agent", headers({{"User-Agent", "WebKit"}}), "user-agent",
                   std::string(server::upstream::USER_AGENT)},
        HeaderCase{"cookie", headers({{"Cookie", "a=b"}}), "cookie", std::nullopt},
        HeaderCase{"own_origin", headers({{"Origin", "http://vq.localhost"}}), "origin", std::nullopt},
        HeaderCase{"custom", headers({{"X-Vq-Offline", "1"}}), "x-vq-offline", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Sends the same request twice, so that the ids can be compared with each other as well as matched
// against the expected form.
TEST_F(ProxyTest, EveryCallCarriesTheBearerAndItsOwnRequestId) {
  sign_in();
  backend.on("GET", "/me", Reply::json(200, Json::object()));
  get("me");
  get("me");
  auto sent = backend.requests_to("/me");
  // Fatal, because sent[0] and sent[1] are both indexed at the end.
  ASSERT_EQ(sent.size(), 2u);
  // The form of a random UUID: the third group starts with the version, 4, and the fourth with 8,
  // 9, a or b for the variant.
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto& request : sent) {
    EXPECT_EQ(request.header("authorization"), "Bearer " + ACCESS);
    // A missing header becomes an empty string, which the pattern does not match, so absence fails
    // here too.
    EXPECT_TRUE(std::regex_match(request.header("x-request-id").value_or(""), uuid_v4));
    std::set<std::string> names;
    // Header names do not depend on case in HTTP, so they are lower-cased before the comparison.
    for (const auto& header : request.headers) names.insert(common::ascii_lowercase(header.name));
    // Compares the whole set, so a header added by the HTTP client or copied from the webview by
    // mistake would fail the test. No content headers are expected on a GET.
    EXPECT_EQ(names,
              (std::set<std::string>{"accept", "authorization", "host", "user-agent", "x-request-id"}));
  }
  EXPECT_NE(sent[0].header("x-request-id"), sent[1].header("x-request-id"));
}

struct MethodCase {
  std::string method;
  // False for the two methods whose body is dropped before sending, although the test gives them
  // one.
  bool sends_body;
};
void PrintTo(const MethodCase& c, std::ostream* os) {
  *os << c.method;
}

class Methods : public ProxyTest, public ::testing::WithParamInterface<MethodCase> {};

// The same body and content type are given to every method, so any difference at the backend comes
// from the method.
TEST_P(Methods, GoByNameAndOnlyGetAndHeadDropTheBody) {
  sign_in();
  backend.on(GetParam().method, "/companies/7/notes", Reply::json(200, Json::object()));
  call(GetParam().method, "companies/7/notes", R"({"n":1})", headers({{"Content-Type", "application/json"}}));
  auto sent = backend.requests_to("/companies/7/notes");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, GetParam().method);
  // The body {"n":1} is 7 bytes long. For GET and HEAD the header must be absent altogether, not
  // "0".
  EXPECT_EQ(sent[0].header("content-length"),
            GetParam().sends_body ? std::optional<std::string>("7") : std::nullopt);
  // The fake backend's library reads no body of an OPTIONS request; its length shows it was sent.
  if (GetParam().method != "OPTIONS") {
    EXPECT_EQ(sent[0].body, GetParam().sends_body ? R"({"n":1})" : "");
  }
}

// OPTIONS counts among the methods with a body, although the check of the body text leaves it out
// and relies on the length.
INSTANTIATE_TEST_SUITE_P(Table, Methods,
                         ::testing::Values(MethodCase{"GET", false}, MethodCase{"HEAD", false},
                                           MethodCase{"POST", true}, MethodCase{"PUT", true},
                                           MethodCase{"PATCH", true}, MethodCase{"DELETE", true},
                                           MethodCase{"OPTIONS", true}),
                         [](const auto& info) { return info.param.method; });

// A backend for one request that the fake backend's HTTP library would not route (an extension
// method): it reads the request's head and body, keeps them and answers 200 with {}.
class OneRequestBackend {
 public:
  // Asks for a free port, starts to listen and only then starts the thread. The listening socket
  // already queues connections, so a client may connect as soon as the constructor returns, even
  // if the thread has not reached accept().
  OneRequestBackend() {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, which leaves the port at 0, and with that bind() lets the system choose a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Loopback only, so nothing outside this machine can connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The order is needed: getsockname() can tell the chosen port only after bind(). It writes
    // over address, which is read again below. The || chain stops at the first call that fails.
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 1) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the one-request backend could not listen");
    }
    // The port is stored in network byte order and has to be turned round before it can be printed
    // in a URL.
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  // Joins before closing, because the thread may still be waiting on the listening socket. If
  // received() has already joined it, the thread is no longer joinable and the wait is skipped;
  // joining twice would throw.
  ~OneRequestBackend() {
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listener);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  // What arrived; waits for the serving to end (10 s at most).
  std::string received() {
    // The thread appends to m_received without a lock, so the text may be read only after the
    // join, which also makes its writes visible here.
    if (m_thread.joinable()) m_thread.join();
    return m_received;
  }

 private:
  // Waits up to 10,000 ms for something to read or a connection to accept. A timeout gives 0 and
  // an error -1, so both count as not readable, and serve() cannot hang on a silent client.
  static bool readable(int fd) {
    pollfd probe{fd, POLLIN, 0};
    return ::poll(&probe, 1, 10'000) == 1;
  }
  // Runs on the thread and takes one connection. If no client comes in time it returns with
  // m_received empty, so the test's checks on the text fail instead of blocking.
  void serve() {
    if (!readable(m_listener)) return;
    int connection = ::accept(m_listener, nullptr, nullptr);
    if (connection < 0) return;
    // With 64 reads of at most 4,096 bytes, no more than 262,144 bytes are taken in, plenty for
    // one small request.
    char buffer[4096];
    // Until the head and a body of the declared length are in, within 64 reads.
    for (int reads = 0; reads < 64 && readable(connection); ++reads) {
      // TCP keeps no message borders, so the head and the body may come in any number of parts. 0
      // means that the client closed its side, and a negative value is an error; both end the
      // reading.
      ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      m_received.append(buffer, static_cast<size_t>(n));
      // Searches the whole text again after each read, because the blank line that ends the head
      // may be split between two reads.
      size_t head_end = m_received.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      std::smatch length;
      // A named string and not a temporary, because the match in length refers into it and is read
      // after the search.
      std::string head = m_received.substr(0, head_end);
      // Ignores case, as header names may be written either way. Without a declared length the
      // body counts as empty and the request is complete with its head.
      size_t declared =
          std::regex_search(head, length, std::regex("Content-Length: (\\d+)", std::regex::icase))
              ? std::stoul(length[1])
              : 0;
      // The 4 is the length of the blank line's "\r\n\r\n". For the body {"day":1}, 9 bytes long,
      // reading stops once head_end + 13 bytes are in.
      if (m_received.size() >= head_end + 4 + declared) break;
    }
    // The length of 2 matches the body {}, and "Connection: close" tells the client not to use the
    // connection again, since it is closed right after. MSG_NOSIGNAL makes a client that has
    // already gone an error of send() and not a signal that would end the test program.
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
        "Connection: close\r\n\r\n{}";
    (void)::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(connection);
  }

  int m_listener = -1;
  uint16_t m_port = 0;
  // Assigned in the constructor's body, when every member is already initialised, so the thread
  // cannot meet an m_received that is not yet constructed.
  std::thread m_thread;
  std::string m_received;
};

// Reads the raw text of the request, because the method has to arrive exactly as given and no
// library may interpret it on the way.
TEST_F(ProxyTest, SendsAnExtensionMethodByNameWithItsBody) {
  OneRequestBackend raw;
  app.server->upstream.base = raw.base_url();
  sign_in();
  auto answer = call("REPORT", "companies/7/sales", "{\"day\":1}");
  EXPECT_EQ(answer.status, 200);
  // Comes after the answer and waits for the thread to end, so the text is complete when it is
  // compared.
  std::string received = raw.received();
  // The request line has to hold the method as written and the path without the /api/backend
  // prefix.
  EXPECT_TRUE(received.starts_with("REPORT /companies/7/sales HTTP/1.1\r\n")) << received;
  // The body follows the blank line directly and nothing comes after it. A chunked body would have
  // its size line in between and an end mark behind, and would fail here.
  EXPECT_TRUE(received.ends_with("\r\n\r\n{\"day\":1}")) << received;
}

// ---- the answer for the webview -------------------------------------------------------------------

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ShapeCase {
  std::string name;
  Reply reply;
  int status;
  HeaderList headers;  // every header of the answer, names lower-cased
  std::string body;
};
void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.name;
}

// Sorts the pairs so that the order of headers does not matter. A repeated header stays twice in
// the list and would show up as a difference, which a map would hide. The values keep their case.
HeaderList lowered(const http::Headers& in) {
  HeaderList out;
  for (const auto& header : in) out.emplace_back(common::ascii_lowercase(header.name), header.value);
  std::sort(out.begin(), out.end());
  return out;
}

// Adds the one header that is expected on every shaped answer, so the tables need not repeat it.
// The list is a copy and is sorted again, as the new entry was put at the end.
HeaderList with_defaults(HeaderList list) {
  list.emplace_back("x-content-type-options", "nosniff");
  std::sort(list.begin(), list.end());
  return list;
}

class Shaping : public ProxyTest, public ::testing::WithParamInterface<ShapeCase> {};

// Compares the complete list of headers, so one that is let through by mistake fails just like one
// that is missing.
TEST_P(Shaping, PassesOnlyTheSafeHeaders) {
  sign_in();
  backend.on("GET", "/companies/7/doc", GetParam().reply);
  // Asks in English on purpose: the row backend_error_untranslated expects the backend's Spanish
  // text to come through unchanged.
  auto answer = get("companies/7/doc", headers({{"x-vq-language", "en"}}));
  EXPECT_EQ(answer.status, GetParam().status);
  EXPECT_EQ(lowered(answer.headers), with_defaults(GetParam().headers));
  EXPECT_EQ(answer.body, GetParam().body);
  // Holds for body_cut_off as well: there the backend did answer, so the caller gets its status
  // with an empty body, and the flag stays on.
  EXPECT_TRUE(online());
}

// A std::string copy of the policy, because the lists of expected headers hold strings.
const std::string SANDBOX(server::proxy::SANDBOX_POLICY);

// JSON is given "no-store" whatever the backend says. PDF, image and CSV answers keep their
// cache-control, unless it is missing or contains no-store in any case; "Image/png" does not count
// as an image here. A 304 keeps it only when it is private. HTML, SVG, XML and scripts get the
// sandbox policy and become attachments: "inline" is replaced, but an attachment with a file name
// stays. A print format passes with up to 12 characters and not in capitals. Set-Cookie, Location
// and unknown headers are dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, Shaping,
    ::testing::Values(
        ShapeCase{"json_is_never_kept",
                  Reply::json(200, {{"id", 1}})
                      .with_header("Cache-Control", "max-age=60")
                      .with_header("Set-Cookie", "s=1")
                      .with_header("X-Backend", "b")
                      .with_header("Location", "/x"),
                  200,
                  {{"cache-control", "no-store"}, {"content-type", "application/json"}},
                  R"({"id":1})"},
        ShapeCase{
            "entity_tag",
            Reply::json(200, Json::object()).with_header("ETag", "W/\"v-1.2_3\""),
            200,
            {{"cache-control", "no-store"}, {"content-type", "application/json"}, {"etag", "W/\"v-1.2_3\""}},
            "{}"},
        ShapeCase{"bad_entity_tag",
                  Reply::json(200, Json::object()).with_header("ETag", "v1"),
                  200,
                  {{"cache-control", "no-store"}, {"content-type", "application/json"}},
                  "{}"},
        ShapeCase{"pdf_keeps_its_age",
                  Reply::text(200, "%PDF", "application/pdf")
                      .with_header("Cache-Control", "max-age=600")
                      .with_header("Content-Disposition", "inline; filename=\"f.pdf\""),
                  200,
                  {{"cache-control", "max-age=600"},
                   {"content-disposition", "inline; filename=\"f.pdf\""},
                   {"content-type", "application/pdf"}},
                  "%PDF"},
        ShapeCase{
            "pdf_with_no_store",
            Reply::text(200, "%PDF", "application/pdf").with_header("Cache-Control", "max-age=600, No-Store"),
            200,
            {{"cache-control", "no-store"}, {"content-type", "application/pdf"}},
            "%PDF"},
        ShapeCase{"pdf_without_cache_control",
                  Reply::text(200, "%PDF", "application/pdf"),
                  200,
                  {{"cache-control", "no-store"}, {"content-type", "application/pdf"}},
                  "%PDF"},
        ShapeCase{"image",
                  Reply::text(200, "png", "image/png").with_header("Cache-Control", "public, max-age=86400"),
                  200,
                  {{"cache-control", "public, max-age=86400"}, {"content-type", "image/png"}},
                  "png"},
        ShapeCase{"image_type_in_capitals",
                  Reply::text(200, "png", "Image/png").with_header("Cache-Control", "max-age=1"),
                  200,
                  {{"cache-control", "no-store"}, {"content-type", "Image/png"}},
                  "png"},
        ShapeCase{
            "csv",
            Reply::text(200, "a,b", "text/csv; charset=utf-8").with_header("Cache-Control", "max-age=5"),
            200,
            {{"cache-control", "max-age=5"}, {"content-type", "text/csv; charset=utf-8"}},
            "a,b"},
        ShapeCase{"not_modified_private",
                  Reply::text(304, "", "application/json").with_header("Cache-Control", "Private, max-age=0"),
                  304,
                  {{"cache-control", "Private, max-age=0"}, {"content-type", "application/json"}},
                  ""},
        ShapeCase{"not_modified_public",
                  Reply::text(304, "", "application/json").with_header("Cache-Control", "public, max-age=9"),
                  304,
                  {{"cache-control", "no-store"}, {"content-type", "application/json"}},
                  ""},
        ShapeCase{"html_is_a_sandboxed_attachment",
                  Reply::text(200, "<p>x</p>", "text/html; charset=utf-8"),
                  200,
                  {{"cache-control", "no-store"},
                   {"content-disposition", "attachment"},
                   {"content-security-policy", SANDBOX},
                   {"content-type", "text/html; charset=utf-8"}},
                  "<p>x</p>"},
        ShapeCase{"html_already_a_named_attachment",
                  Reply::text(200, "<p>x</p>", "text/html")
                      .with_header("Content-Disposition", "Attachment; filename=\"a.html\""),
                  200,
                  {{"cache-control", "no-store"},
                   {"content-disposition", "Attachment; filename=\"a.html\""},
                   {"content-security-policy", SANDBOX},
                   {"content-type", "text/html"}},
                  "<p>x</p>"},
        ShapeCase{"html_inline_becomes_attachment",
                  Reply::text(200, "<p>x</p>", "text/html").with_header("Content-Disposition", "inline"),
                  200,
                  {{"cache-control", "no-store"},
                   {"content-disposition", "attachment"},
                   {"content-security-policy", SANDBOX},
                   {"content-type", "text/html"}},
                  "<p>x</p>"},
        ShapeCase{"svg_keeps_its_image_age",
                  Reply::text(200, "<svg/>", "image/svg+xml").with_header("Cache-Control", "max-age=60"),
                  200,
                  {{"cache-control", "max-age=60"},
                   {"content-disposition", "attachment"},
                   {"content-security-policy", SANDBOX},
                   {"content-type", "image/svg+xml"}},
                  "<svg/>"},
        ShapeCase{"script",
                  Reply::text(200, "x()", "application/JavaScript"),
                  200,
                  {{"cache-control", "no-store"},
                   {"content-disposition", "attachment"},
                   {"content-security-policy", SANDBOX},
                   {"content-type", "application/JavaScript"}},
                  "x()"},
        ShapeCase{"xml",
                  Reply::text(200, "<a/>", "application/xml"),
                  200,
                  {{"cache-control", "no-store"},
                   {"content-disposition", "attachment"},
                   {"content-security-policy", SANDBOX},
                   {"content-type", "application/xml"}},
                  "<a/>"},
        ShapeCase{
            "print_format",
            Reply::text(200, "x", "application/octet-stream").with_header("X-Print-Format", "escpos_80mm"),
            200,
            {{"cache-control", "no-store"},
             {"content-type", "application/octet-stream"},
             {"x-print-format", "escpos_80mm"}},
            "x"},
        ShapeCase{
            "print_format_of_12",
            Reply::text(200, "x", "application/octet-stream").with_header("X-Print-Format", "abcdefghijkl"),
            200,
            {{"cache-control", "no-store"},
             {"content-type", "application/octet-stream"},
             {"x-print-format", "abcdefghijkl"}},
            "x"},
        ShapeCase{
            "print_format_of_13",
            Reply::text(200, "x", "application/octet-stream").with_header("X-Print-Format", "abcdefghijklm"),
            200,
            {{"cache-control", "no-store"}, {"content-type", "application/octet-stream"}},
            "x"},
        ShapeCase{"print_format_in_capitals",
                  Reply::text(200, "x", "application/octet-stream").with_header("X-Print-Format", "ESCPOS"),
                  200,
                  {{"cache-control", "no-store"}, {"content-type", "application/octet-stream"}},
                  "x"},
        ShapeCase{"backend_error_untranslated",
                  Reply::json(422, {{"error", "Falta el cliente."}}),
                  422,
                  {{"cache-control", "no-store"}, {"content-type", "application/json"}},
                  R"({"error":"Falta el cliente."})"},
        ShapeCase{"no_content",
                  Reply::text(204, "", "text/plain"),
                  204,
                  {{"cache-control", "no-store"}, {"content-type", "text/plain"}},
                  ""},
        ShapeCase{"body_cut_off",
                  Reply::cut_body(200, R"({"par)"),
                  200,
                  {{"cache-control", "no-store"}, {"content-type", "application/json"}},
                  ""}),
    [](const auto& info) { return info.param.name; });

// What the wire cannot carry to the backend client: statuses outside three digits, values that are
// not header text, bodies with statuses that have none.
struct UnitShapeCase {
  std::string name;
  int status;
  // Added to the input in this order and with these names, without passing through an HTTP parser
  // that might reject them.
  HeaderList backend;
  int shaped_status;
  HeaderList headers;
  std::string body;
};
void PrintTo(const UnitShapeCase& c, std::ostream* os) {
  *os << c.name;
}

// Does not build on ProxyTest: the function under test is called directly, so there is no backend,
// session or app.
class ShapeResponse : public ::testing::TestWithParam<UnitShapeCase> {};

// Every case passes the same text, "body", so an empty body in the table means that the function
// itself removed it.
TEST_P(ShapeResponse, FollowsTheRules) {
  http::Headers backend;
  for (const auto& [name, value] : GetParam().backend) backend.add(name, value);
  http::Answer answer = server::proxy::shape_response(GetParam().status, backend, "body");
  EXPECT_EQ(answer.status, GetParam().shaped_status);
  EXPECT_EQ(lowered(answer.headers), with_defaults(GetParam().headers));
  EXPECT_EQ(answer.body, GetParam().body);
}

// 99 and 1000 become 502, while 999 still has three digits and is kept. 204 and 205 lose their
// body. A value with a control character counts as absent, and the other rules follow from that:
// with "image/png\x7f" dropped there is no image type left, so max-age=9 gives way to "no-store",
// and the disposition with a line break is replaced by a plain "attachment", because HTML needs
// one.
INSTANTIATE_TEST_SUITE_P(
    Table, ShapeResponse,
    ::testing::Values(
        UnitShapeCase{"status_of_four_digits", 1000, {}, 502, {{"cache-control", "no-store"}}, "body"},
        UnitShapeCase{"status_below_100", 99, {}, 502, {{"cache-control", "no-store"}}, "body"},
        UnitShapeCase{"status_999", 999, {}, 999, {{"cache-control", "no-store"}}, "body"},
        UnitShapeCase{"reset_content", 205, {}, 205, {{"cache-control", "no-store"}}, ""},
        UnitShapeCase{"no_content_with_a_body", 204, {}, 204, {{"cache-control", "no-store"}}, ""},
        UnitShapeCase{"content_type_not_text",
                      200,
                      {{"Content-Type", "image/png\x7f"}, {"Cache-Control", "max-age=9"}},
                      200,
                      {{"cache-control", "no-store"}},
                      "body"},
        UnitShapeCase{"cache_control_not_text",
                      200,
                      {{"Content-Type", "image/png"}, {"Cache-Control", "max-age=9\x01"}},
                      200,
                      {{"cache-control", "no-store"}, {"content-type", "image/png"}},
                      "body"},
        UnitShapeCase{"disposition_not_text_on_html",
                      200,
                      {{"Content-Type", "text/html"}, {"Content-Disposition", "attachment\n"}},
                      200,
                      {{"cache-control", "no-store"},
                       {"content-disposition", "attachment"},
                       {"content-security-policy", SANDBOX},
                       {"content-type", "text/html"}},
                      "body"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
