// Social sign-in: the proof key, the page URL, the loopback answers byte for byte, and whole flows
// through the router with a real loopback callback and a fake backend.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>

#include <boost/url/parse.hpp>

#include "server/router.h"
#include "server/social.h"
#include "support/fake_backend.h"
#include "support/loopback_visit.h"
#include "support/test_app.h"
#include "support/wait.h"

namespace {

using server::Json;
using server::Lang;
using server::social::callback_reply;
using test::Reply;

// The challenge is the SHA-256 of the verifier in unpadded URL base64. A published pair guards
// against hashing or encoding it in a way that only agrees with itself.
TEST(Pkce, ChallengeMatchesTheExampleOfRfc7636) {
  EXPECT_EQ(server::social::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, TokensAreFreshUrlSafeAndFortyThreeLong) {
  std::string a = server::social::random_token();
  std::string b = server::social::random_token();
  EXPECT_NE(a, b);
  for (const std::string& token : {a, b, server::social::pkce_challenge(a)}) {
    // 43 is the unpadded base64 length of 32 bytes: the first 30 bytes give 40 characters and the
    // last two give 3 more. A padded token would have 44.
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
}

// A language that is neither Spanish nor English falls back to "es", and an absent invite leaves
// its parameter out. The second address shows form encoding: the space becomes "+", "&", "=" and
// "/" are escaped, and "é" is escaped as its two UTF-8 bytes.
TEST(SignInPage, CarriesItsParametersInOrder) {
  EXPECT_EQ(server::social::sign_in_page_url({.web_origin = "https://app.example",
                                              .provider = "google",
                                              .challenge = "CH",
                                              .state = "ST",
                                              .port = 5123,
                                              .lang = Lang::Other}),
            "https://app.example/desktop/sign-in?provider=google&challenge=CH&state=ST&port=5123&lang=es");
  EXPECT_EQ(server::social::sign_in_page_url({.web_origin = "https://app.example",
                                              .provider = "apple",
                                              .challenge = "C-_",
                                              .state = "S",
                                              .port = 1,
                                              .lang = Lang::En,
                                              .invite = "a b&c=d/é"}),
            "https://app.example/desktop/sign-in?provider=apple&challenge=C-_&state=S&port=1&lang=en"
            "&invite=a+b%26c%3Dd%2F%C3%A9");
}

// A second copy of the page, written out by hand. The answers are compared byte for byte, so a
// change to the real page has to be made here as well.
std::string page(const std::string& message) {
  return "<!doctype html><html><head><meta "
         "charset=\"utf-8\"><title>Ventaro</title><style>body{font-family:system-ui,"
         "sans-serif;display:flex;min-height:100vh;margin:0;align-items:center;justify-content:center;color:#"
         "18181b;"
         "background:#fafafa}p{font-size:18px}</style></head><body><p>" +
         message + "</p></body></html>";
}

// The length is counted in bytes, so the "ó" of "sesión" adds two. An empty body still gets the
// full set of headers with a length of 0.
std::string raw(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nReferrer-Policy: "
         "no-referrer\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const std::string NOT_FOUND = raw("404 Not Found", "");
const std::string DONE_ES = raw("200 OK", page("Listo. Ya puedes volver a Ventaro."));
const std::string DONE_EN = raw("200 OK", page("Done. You can go back to Ventaro."));
const std::string WRONG_ES = raw("400 Bad Request", page("Este enlace no es de este inicio de sesión."));
const std::string WRONG_EN = raw("400 Bad Request", page("This link is not from this sign-in."));

struct CallbackCase {
  // The bytes of the request up to its blank line, as they come from the socket. They may be no
  // HTTP at all.
  std::string head;
  Lang lang;
  std::string answer;
  // A value means that the callback was accepted. Without one the flow goes on waiting, whatever
  // page the visitor got.
  std::optional<std::string> code;
};
void PrintTo(const CallbackCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.head);
}

class CallbackAnswers : public ::testing::TestWithParam<CallbackCase> {};

TEST_P(CallbackAnswers, AreExactRawPages) {
  // The state of the sign-in is S1 in each row, so a row with another state stands for a link from
  // a different sign-in.
  auto reply = callback_reply(GetParam().head, "S1", GetParam().lang);
  EXPECT_EQ(reply.raw, GetParam().answer);
  EXPECT_EQ(reply.code, GetParam().code);
}

// The longest accepted code and one character more, to hold the limit of 100 from both sides.
const std::string CODE_100(100, 'c');
const std::string CODE_101(101, 'c');

// A request that is not a usable callback gets an empty 404: another path or method, a lower-case
// "get", a missing state, or a code that is missing, empty or too long. A usable one with the
// wrong state gets the 400 page in the user's language, and an empty state counts as wrong.
// Parameters may come in either order and unknown ones are ignored. Of a repeated parameter the
// last counts, so S0 followed by S1 passes and "last" is the code.
INSTANTIATE_TEST_SUITE_P(
    Table, CallbackAnswers,
    ::testing::Values(
        CallbackCase{"GET /callback?code=abc&state=S1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", Lang::Es, DONE_ES,
                     "abc"},
        CallbackCase{"GET /callback?code=abc&state=S1 HTTP/1.1\r\n\r\n", Lang::Other, DONE_ES, "abc"},
        CallbackCase{"GET /callback?state=S1&code=abc HTTP/1.1\r\n\r\n", Lang::En, DONE_EN, "abc"},
        CallbackCase{"GET /callback?code=a+b%2Fc&state=S1&x=1 HTTP/1.1\r\n\r\n", Lang::Es, DONE_ES, "a b/c"},
        CallbackCase{"GET /callback?code=first&code=last&state=S0&state=S1 HTTP/1.0\r\n\r\n", Lang::Es,
                     DONE_ES, "last"},
        CallbackCase{"GET /callback?code=" + CODE_100 + "&state=S1 HTTP/1.1\r\n\r\n", Lang::Es, DONE_ES,
                     CODE_100},
        CallbackCase{"GET /callback?code=abc&state=S2 HTTP/1.1\r\n\r\n", Lang::Es, WRONG_ES, std::nullopt},
        CallbackCase{"GET /callback?code=abc&state=S2 HTTP/1.1\r\n\r\n", Lang::En, WRONG_EN, std::nullopt},
        CallbackCase{"GET /callback?code=abc&state= HTTP/1.1\r\n\r\n", Lang::Es, WRONG_ES, std::nullopt},
        CallbackCase{"GET /callback?code=" + CODE_101 + "&state=S1 HTTP/1.1\r\n\r\n", Lang::Es, NOT_FOUND,
                     std::nullopt},
        CallbackCase{"GET /callback?code=&state=S1 HTTP/1.1\r\n\r\n", Lang::Es, NOT_FOUND, std::nullopt},
        CallbackCase{"GET /callback?code=abc HTTP/1.1\r\n\r\n", Lang::Es, NOT_FOUND, std::nullopt},
        CallbackCase{"GET /favicon.ico HTTP/1.1\r\n\r\n", Lang::Es, NOT_FOUND, std::nullopt},
        CallbackCase{"GET /callback/?code=abc&state=S1 HTTP/1.1\r\n\r\n", Lang::Es, NOT_FOUND, std::nullopt},
        CallbackCase{"POST /callback?code=abc&state=S1 HTTP/1.1\r\n\r\n", Lang::Es, NOT_FOUND, std::nullopt},
        CallbackCase{"get /callback?code=abc&state=S1 HTTP/1.1\r\n\r\n", Lang::Es, NOT_FOUND, std::nullopt},
        CallbackCase{"GET\r\n\r\n", Lang::Es, NOT_FOUND, std::nullopt},
        CallbackCase{"", Lang::Es, NOT_FOUND, std::nullopt},
        CallbackCase{"\xff\xfe GET /callback?code=abc&state=S1\r\n\r\n", Lang::Es, NOT_FOUND, std::nullopt}));

// --- whole flows ---

using test::visit_listener;

// Both values go in as they are, without escaping. The tests pass plain words and the page's
// state, which is made of URL-safe characters.
std::string callback(const std::string& code, const std::string& state) {
  return "GET /callback?code=" + code + "&state=" + state + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A local connection that sends nothing, as a browser's speculative connection does, unless told.
class SilentConnection {
 public:
  // Connects to the loopback address in the constructor and leaves the result in connected, which
  // the caller has to check. Port and address are put into network byte order.
  explicit SilentConnection(uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~SilentConnection() { ::close(m_fd); }
  bool connected = false;

  bool send(const std::string& text) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error. Without it the signal
    // would end the whole test program. A partial write counts as a failure.
    return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // True once the listener has closed its side, without waiting.
  bool closed_by_listener() const {
    char byte = 0;
    // A result of 0 is an orderly close by the other side. An open connection with nothing to read
    // gives -1 at once, and a waiting byte gives 1 and stays in place for a later read.
    return ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
  // What arrives until the listener closes; each read waits at most 10 s.
  std::string read_to_end() const {
    timeval limit{10, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string out;
    char buffer[4096];
    // The loop ends on the close and also on an error or a timeout, and then returns what had come
    // so far. A cut-off answer shows up in the caller's comparison.
    for (ssize_t n; (n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0;)
      out.append(buffer, static_cast<size_t>(n));
    return out;
  }

 private:
  int m_fd;
};

// The connections that this process has accepted on a local port.
size_t accepted_on(uint16_t port) {
  size_t count = 0;
  // Linux lists the open descriptors of the process here, one entry per number. Listener and test
  // run in one process, so the listener's sockets are among them.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    // Files and other descriptors that are not sockets fail the call and are skipped. The test's
    // own client sockets drop out as well: the listener's port is their peer's port, not their
    // local one.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port) {
      continue;
    }
    // The calls write the real length back, so it has to be set again before the next one.
    length = sizeof peer;
    // The listening socket has the same local port but no peer. This test leaves it out of the
    // count.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) ++count;
  }
  return count;
}

// The query of the page that the browser was sent to. The keys keep the order of the address and
// the map gives the values by name.
struct Page {
  std::vector<std::string> keys;
  std::map<std::string, std::string> values;
  // Throws when the address has no port, which ends the test with an error.
  uint16_t port() const { return static_cast<uint16_t>(std::stoi(values.at("port"))); }
};

class SocialFlow : public ::testing::Test {
 protected:
  // The three limits are the wait for the callback, the read of one connection and the redeem
  // call, in that order. They are long here so that a slow machine does not trip them; tests about
  // a limit shorten it.
  void SetUp() override {
    limits(
        server::social::Limits{std::chrono::seconds(30), std::chrono::seconds(10), std::chrono::seconds(10)});
    backend.on(
        "POST", "/auth/social/redeem",
        Reply::json(
            200,
            {{"access_token", "a1"}, {"refresh_token", "r1"}, {"created", true}, {"user", {{"id", 3}}}}));
  }
  // Has to be called before start(), which hands the limits to the app. A later call replaces the
  // fixture's pointer and leaves the running flow alone.
  void limits(server::social::Limits limits) { m_limits = std::make_shared<server::social::Limits>(limits); }

  std::future<http::Answer> start(std::string body, http::Headers headers = {}) {
    app.app->states().manage(m_limits);
    app.app->states().manage(watch);
    // The route runs on the app's executor and its answer arrives in the future. The test thread
    // stays free to play the browser meanwhile.
    return asio::co_spawn(
        app.runtime->executor(),
        server::route(app.app, app.server,
                      http::Request{"POST", "/api/desktop/social", std::move(headers), std::move(body)}),
        asio::use_future);
  }

  // The n-th page the browser was sent to, once it was.
  std::optional<Page> wait_for_page(size_t n = 1) {
    // Looks every 10 ms, at most 1000 times, which bounds the wait at about 10 s.
    for (int i = 0; i < 1000 && app.shell->opened_urls().size() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto urls = app.shell->opened_urls();
    if (urls.size() < n) return std::nullopt;
    // The parsed address is a view into the string, so the list must stay alive until the
    // parameters have been copied out.
    auto url = boost::urls::parse_uri(urls[n - 1]);
    if (!url) return std::nullopt;
    EXPECT_EQ(url->encoded_path(), "/desktop/sign-in");
    EXPECT_EQ(url->encoded_host(), "app.ventaro.example");
    Page page;
    // The parameters come out decoded, so the tests compare plain text such as the invite.
    for (auto param : url->params()) {
      page.keys.push_back(param.key);
      page.values[param.key] = param.value;
    }
    return page;
  }

  static http::Answer answer_of(std::future<http::Answer>& pending) {
    // A flow that hangs becomes a failure after 30 s and an empty answer, where get() alone would
    // block for good.
    if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the sign-in did not end";
      return {};
    }
    // Taking the result uses up the future, so this works once per flow.
    return pending.get();
  }

  // The slot holds the means to cancel the flow that waits. An ended flow must leave it empty, or
  // a later cancel would address nobody.
  bool pending_slot_empty() {
    return app.server->social_pending.with([](auto& slot) { return !slot.has_value(); });
  }

  // Declared before the app, whose construction needs the backend's address. Members are built in
  // this order and destroyed in reverse, so the backend also outlives the app.
  test::FakeBackend backend;
  test::TestApp app{{.backend_base = backend.base_url(), .web_origin = "https://app.ventaro.example"}};
  std::shared_ptr<server::social::Limits> m_limits;
  // Lets a test see how many request lines the listener has read, which cannot be observed from
  // the client's side.
  std::shared_ptr<server::social::ListenerWatch> watch = std::make_shared<server::social::ListenerWatch>();
};

TEST_F(SocialFlow, TheRightCallbackSignsIn) {
  ASSERT_TRUE(app.host->open_window({.label = "main"}).has_value());
  // The window is minimized first, so that its return to the front after the sign-in can be seen.
  app.host->minimize("main");
  auto pending = start(R"({"provider":"google","invite_token":"inv-1"})");
  auto page = wait_for_page();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->keys,
            (std::vector<std::string>{"provider", "challenge", "state", "port", "lang", "invite"}));
  EXPECT_EQ(page->values["provider"], "google");
  EXPECT_EQ(page->values["lang"], "es");
  EXPECT_EQ(page->values["invite"], "inv-1");
  EXPECT_EQ(page->values["state"].size(), 43u);

  // The state from the page is sent back as the real web page would do. The browser gets its page
  // while the flow goes on to redeem the code.
  EXPECT_EQ(visit_listener(page->port(), callback("the-code", page->values["state"])), DONE_ES);
  http::Answer answer = answer_of(pending);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"created":true,"user":{"id":3}})");

  auto redeem = backend.requests_to("/auth/social/redeem");
  ASSERT_EQ(redeem.size(), 1u);
  Json sent = Json::parse(redeem[0].body);
  // The verifier is random, so it is taken from the body and put back into the expected text. This
  // pins the order of the two members and that there are no others.
  EXPECT_EQ(redeem[0].body,
            R"({"code":"the-code","verifier":")" + sent["verifier"].get<std::string>() + "\"}");
  // The verifier must hash to the challenge that the page was given earlier. That ties the redeem
  // call to this sign-in.
  EXPECT_EQ(server::social::pkce_challenge(sent["verifier"].get<std::string>()), page->values["challenge"]);
  EXPECT_EQ(redeem[0].header("content-type"), "application/json");
  EXPECT_FALSE(redeem[0].header("authorization"));
  EXPECT_FALSE(redeem[0].header("accept-language")) << "the language of this request is unknown";

  auto tokens = app.server->session.tokens();
  // Stops here when there are no tokens, since the next lines read through the optional.
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->access_token, "a1");
  EXPECT_TRUE(tokens->persistent);
  auto main = app.host->window("main");
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
  EXPECT_TRUE(pending_slot_empty());
  // The result is empty when no answer could be had, so even a callback with the right state finds
  // nobody once the flow has ended.
  EXPECT_FALSE(visit_listener(page->port(), callback("again", page->values["state"])))
      << "the listener is closed";
}

TEST_F(SocialFlow, OtherVisitsOfTheListenerDoNotEndIt) {
  http::Headers english;
  english.add("x-vq-language", "en");
  auto pending = start(R"({"provider":"apple"})", english);
  auto page = wait_for_page();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->values["lang"], "en");
  EXPECT_EQ(page->values.count("invite"), 0u);
  uint16_t port = page->port();
  std::string state = page->values["state"];

  // Four visits that must not end the flow: a browser's own request for an icon, the wrong method,
  // a code one character too long and a wrong state. The last gets a readable page, the others an
  // empty 404.
  EXPECT_EQ(visit_listener(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), NOT_FOUND);
  EXPECT_EQ(visit_listener(port, "POST /callback?code=x&state=" + state + " HTTP/1.1\r\n\r\n"), NOT_FOUND);
  EXPECT_EQ(visit_listener(port, callback(std::string(101, 'x'), state)), NOT_FOUND);
  EXPECT_EQ(visit_listener(port, callback("x", "not-the-state")), WRONG_EN);
  // A wait of zero only looks. A timeout means that the flow has not ended yet.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(visit_listener(port, callback("good", state)), DONE_EN);
  EXPECT_EQ(answer_of(pending).status, 200);
  // The language of the request travels on to the backend, in contrast to the flow above that
  // named none.
  EXPECT_EQ(backend.requests_to("/auth/social/redeem").at(0).header("accept-language"), "en");
}

TEST_F(SocialFlow, ASilentConnectionDoesNotHoldBackTheCallback) {
  // Longer than the whole wait: only connections served side by side let the callback through.
  limits(
      server::social::Limits{std::chrono::seconds(20), std::chrono::seconds(60), std::chrono::seconds(10)});
  auto pending = start(R"({"provider":"google"})");
  auto page = wait_for_page();
  ASSERT_TRUE(page);
  // Both connect ahead of the callback and stay open past the end of the flow, so a listener that
  // served one connection at a time would be stuck on the first.
  SilentConnection first(page->port());
  SilentConnection second(page->port());
  ASSERT_TRUE(first.connected && second.connected);
  EXPECT_EQ(visit_listener(page->port(), callback("c", page->values["state"])), DONE_ES);
  EXPECT_EQ(answer_of(pending).status, 200);
}

// A local process that opens connections and sends nothing holds at most 16 of the program's
// descriptors, and never keeps the browser's callback out: each connection beyond 16 makes room by
// closing the one that has waited longest without a whole request line.
class CrowdedListener : public SocialFlow {
 protected:
  void SetUp() override {
    // The base goes first, as it sets the default limits that are replaced next. The flow starts
    // last because it takes the limits that are set at that moment.
    SocialFlow::SetUp();
    // A read bound longer than the test: only making room frees a place.
    limits(
        server::social::Limits{std::chrono::seconds(30), std::chrono::seconds(60), std::chrono::seconds(10)});
    pending = start(R"({"provider":"google"})");
    page = wait_for_page();
    // A failed assertion in SetUp keeps the test body from running, so the tests may use the page
    // without checking it again.
    ASSERT_TRUE(page);
  }

  // Opens `n` silent connections and waits (bounded) until the listener has let go of all but the
  // places it keeps; false when it never did.
  bool crowd(size_t n, size_t kept) {
    // Opens the connections one by one and keeps them, so those closed later were closed by the
    // listener.
    for (size_t i = 0; i < n; ++i) {
      silent.push_back(std::make_unique<SilentConnection>(page->port()));
      if (!silent.back()->connected) return false;
    }
    for (int i = 0; i < 500; ++i) {
      size_t closed = 0;
      for (const auto& connection : silent) closed += connection->closed_by_listener() ? 1 : 0;
      // With 100 opened and 16 kept, at least 84 must be closed. The listener closes them in its
      // own time, so the count is repeated for up to about 5 s.
      if (closed >= n - kept) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::future<http::Answer> pending;
  std::optional<Page> page;
  // Held by pointer so that the vector can grow without copying a connection, whose destructor
  // closes its descriptor.
  std::vector<std::unique_ptr<SilentConnection>> silent;
};

TEST_F(CrowdedListener, ACallbackAfterAHundredSilentConnectionsGetsThrough) {
  ASSERT_TRUE(crowd(100, server::social::MAX_CALLBACK_CONNECTIONS));
  // Counts the listener's side as well. A client that sees its connection closed does not prove
  // that the program has few descriptors open.
  EXPECT_LE(accepted_on(page->port()), server::social::MAX_CALLBACK_CONNECTIONS);

  // Runs on its own thread so that the test can bound the wait. Port and state are copied, so the
  // thread shares nothing with the fixture.
  auto visit = std::async(std::launch::async, [port = page->port(), state = page->values["state"]] {
    return visit_listener(port, callback("c", state));
  });
  // Far within the read bound, so only a place made for it lets the callback through.
  ASSERT_EQ(visit.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(visit.get(), DONE_ES);
  EXPECT_EQ(answer_of(pending).status, 200);
}

TEST_F(CrowdedListener, AConnectionWithItsRequestLineKeepsItsPlace) {
  // The browser's callback, its request line sent and the rest still on its way, is the oldest.
  SilentConnection browser(page->port());
  // The line is complete but the blank line that ends the head is missing, so the listener cannot
  // answer yet.
  ASSERT_TRUE(browser.send("GET /callback?code=c&state=" + page->values["state"] + " HTTP/1.1\r\n"));
  // Accepted and its line read before the crowd comes.
  ASSERT_TRUE(test::wait_until([&] { return watch->request_lines.load() == 1; }))
      << "the listener never read the request line";
  // The browser takes one of the 16 places, which leaves 15 for the crowd. At least 85 of the 100
  // silent ones must therefore be closed.
  ASSERT_TRUE(crowd(100, server::social::MAX_CALLBACK_CONNECTIONS - 1));
  EXPECT_FALSE(browser.closed_by_listener());
  // Completes the head. An answer now proves that the connection was kept in working order and not
  // just left open.
  ASSERT_TRUE(browser.send("Host: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(browser.read_to_end(), DONE_ES);
  EXPECT_EQ(answer_of(pending).status, 200);
}

TEST_F(SocialFlow, ASilentConnectionIsClosedAfterTheReadLimit) {
  // The read limit is short and the whole wait long, so it is the single connection that runs out
  // of time and not the sign-in.
  limits(server::social::Limits{std::chrono::seconds(20), std::chrono::milliseconds(100),
                                std::chrono::seconds(10)});
  auto pending = start(R"({"provider":"google"})");
  auto page = wait_for_page();
  ASSERT_TRUE(page);
  // Connects, sends nothing and finds the connection closed without an answer.
  EXPECT_EQ(visit_listener(page->port(), ""), "");
  // The closed connection has cost the flow nothing: the listener still takes the callback.
  EXPECT_EQ(visit_listener(page->port(), callback("c", page->values["state"])), DONE_ES);
  EXPECT_EQ(answer_of(pending).status, 200);
}

TEST_F(SocialFlow, TheCancelRouteEndsTheWait) {
  auto pending = start(R"({"provider":"google"})");
  auto page = wait_for_page();
  ASSERT_TRUE(page);
  // The page is open by now, so the flow is waiting and the cancel has something to reach.
  EXPECT_EQ(app.post("/api/desktop/social/cancel").body, R"({"ok":true})");
  http::Answer answer = answer_of(pending);
  // The cancelled flow answers its own request with 409, while the cancel request itself got a
  // plain ok.
  EXPECT_EQ(answer.status, 409);
  EXPECT_EQ(answer.body, R"({"error":"Se canceló el inicio de sesión."})");
  EXPECT_TRUE(pending_slot_empty());
  EXPECT_FALSE(visit_listener(page->port(), callback("c", page->values["state"])))
      << "the listener is closed";
  // No code ever arrived, so the backend must not have been asked.
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(SocialFlow, ANewerFlowCancelsTheOlder) {
  auto older = start(R"({"provider":"google"})");
  auto first_page = wait_for_page(1);
  ASSERT_TRUE(first_page);
  // Started after the first page was seen, which makes it certain which flow is the older one.
  auto newer = start(R"({"provider":"apple"})");
  auto second_page = wait_for_page(2);
  ASSERT_TRUE(second_page);
  // Each flow has its own listener and its own state, so a callback meant for one cannot finish
  // the other.
  EXPECT_NE(first_page->port(), second_page->port());
  EXPECT_NE(first_page->values["state"], second_page->values["state"]);

  http::Answer cancelled = answer_of(older);
  EXPECT_EQ(cancelled.status, 409);
  EXPECT_EQ(cancelled.body, R"({"error":"Se canceló el inicio de sesión."})");
  EXPECT_FALSE(visit_listener(first_page->port(), callback("c", first_page->values["state"])));
  // The newer flow has put its own entry into the slot. The older one must not clear it while it
  // ends, or the cancel route could no longer reach the newer flow.
  EXPECT_FALSE(pending_slot_empty()) << "the newer flow still waits";

  EXPECT_EQ(visit_listener(second_page->port(), callback("c2", second_page->values["state"])), DONE_ES);
  EXPECT_EQ(answer_of(newer).status, 200);
  // One redeem for two flows: the cancelled one never asked the backend.
  EXPECT_EQ(backend.requests_to("/auth/social/redeem").size(), 1u);
}

TEST_F(SocialFlow, NoCallbackInTimeIsATimeOut) {
  // 200 ms for the whole wait, with nobody calling back. The other limits stay long, so the 408
  // can come from this one alone.
  limits(server::social::Limits{std::chrono::milliseconds(200), std::chrono::seconds(10),
                                std::chrono::seconds(10)});
  http::Headers english;
  english.add("x-vq-language", "en");
  auto pending = start(R"({"provider":"google"})", english);
  auto page = wait_for_page();
  ASSERT_TRUE(page);
  http::Answer answer = answer_of(pending);
  EXPECT_EQ(answer.status, 408);
  EXPECT_EQ(answer.body, R"({"error":"The sign-in took too long. Try again."})");
  EXPECT_TRUE(pending_slot_empty());
  // The listener goes away with the flow, so a callback that comes too late reaches nobody, even
  // with the right state.
  EXPECT_FALSE(visit_listener(page->port(), callback("c", page->values["state"])));
}

TEST_F(SocialFlow, ABrowserThatCannotOpenEndsTheFlow) {
  // Set before the start, since the flow opens the browser on its own as soon as it runs.
  app.shell->set_accepts(false);
  auto pending = start(R"({"provider":"google"})");
  http::Answer answer = answer_of(pending);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, R"({"error":"No se pudo abrir el navegador."})");
  // The flow fails before any callback could come and still has to clean up the slot.
  EXPECT_TRUE(pending_slot_empty());
}

struct StartCase {
  std::string body;
  int status;
  // No value means that the page must have no invite parameter, either because none was sent or
  // because it was dropped.
  std::optional<std::string> invite;  // when the flow starts
};
void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.body.substr(0, 60);
}

// The fixture already is a GoogleTest test, so only the parameter interface is added.
// TestWithParam would bring in the test base a second time.
class SocialStart : public SocialFlow, public ::testing::WithParamInterface<StartCase> {};

TEST_P(SocialStart, ChecksTheBody) {
  // No callback is sent here, so an accepted body ends in a 408 after 100 ms. In this table 408
  // therefore means that the flow did start.
  limits(server::social::Limits{std::chrono::milliseconds(100), std::chrono::seconds(10),
                                std::chrono::seconds(10)});
  auto pending = start(GetParam().body);
  http::Answer answer = answer_of(pending);
  EXPECT_EQ(answer.status, GetParam().status);
  if (GetParam().status == 400) {
    EXPECT_EQ(answer.body, R"({"error":"Solicitud rechazada."})");
    // The body is checked before the browser opens, so a refused request leaves no trace on the
    // user's screen.
    EXPECT_TRUE(app.shell->opened_urls().empty());
    return;
  }
  // The flow is over by now, but the shell keeps the addresses it was given, so this returns
  // without waiting.
  auto page = wait_for_page();
  ASSERT_TRUE(page);
  // The count comes first because reading a missing name with [] would add it with an empty value.
  EXPECT_EQ(page->values.count("invite") ? std::optional(page->values["invite"]) : std::nullopt,
            GetParam().invite);
}

// A provider that is unknown, null or in another case refuses the request, as does a body that is
// not an object. A bad invite does not: with 201 characters or as a number it is left out and the
// sign-in goes on. The row with 200 characters is the longest that is passed along.
INSTANTIATE_TEST_SUITE_P(
    Table, SocialStart,
    ::testing::Values(StartCase{R"({"provider":"Google"})", 400}, StartCase{"provider=google", 400},
                      StartCase{R"(["google"])", 400}, StartCase{R"({"provider":null})", 400},
                      StartCase{"", 400},
                      StartCase{R"({"provider":"google","invite_token":")" + std::string(200, 'i') + "\"}",
                                408, std::string(200, 'i')},
                      StartCase{R"({"provider":"google","invite_token":")" + std::string(201, 'i') + "\"}",
                                408},
                      StartCase{R"({"provider":"apple","invite_token":7})", 408}));

struct RedeemCase {
  // Becomes the name of the generated test, so it may hold letters, digits and underscores and
  // must not repeat.
  std::string name;
  Reply reply;
  bool in_english;
  int status;
  std::string answer;
  bool signed_in;
};
void PrintTo(const RedeemCase& c, std::ostream* os) {
  *os << c.name;
}

class Redeem : public SocialFlow, public ::testing::WithParamInterface<RedeemCase> {};

TEST_P(Redeem, AnswersByTheBackend) {
  // The redeem limit is 300 ms. The slow row answers after 3 s, ten times as long, so it fails by
  // the limit without making the test wait long.
  limits(server::social::Limits{std::chrono::seconds(30), std::chrono::seconds(10),
                                std::chrono::milliseconds(300)});
  // Takes the place of the good answer that SetUp prepared for the same route.
  backend.on("POST", "/auth/social/redeem", GetParam().reply);
  http::Headers headers;
  if (GetParam().in_english) headers.add("x-vq-language", "en");
  auto pending = start(R"({"provider":"google"})", headers);
  auto page = wait_for_page();
  ASSERT_TRUE(page);
  // The visitor's page is not checked, since this test is about what the app answers once the code
  // has come in.
  visit_listener(page->port(), callback("c", page->values["state"]));
  http::Answer answer = answer_of(pending);
  EXPECT_EQ(answer.status, GetParam().status);
  EXPECT_EQ(answer.body, GetParam().answer);
  // A failed redeem must not leave a session behind, even when the reply held some of the tokens.
  EXPECT_EQ(app.server->session.is_signed_in(), GetParam().signed_in);
}

// A refusal keeps the backend's status and its text if it has one, otherwise a general text in the
// user's language. A 200 without usable tokens becomes 502, and a dropped or late reply becomes
// 503. Tokens alone are enough: created is then false and user null, also when they come as an
// array. The deeply nested reply is well-formed, with 100,000 brackets opened and closed, so it is
// the depth that must be turned down without exhausting the stack.
INSTANTIATE_TEST_SUITE_P(
    Table, Redeem,
    ::testing::Values(
        RedeemCase{"refused_with_text", Reply::json(400, {{"error", "Código vencido"}}), false, 400,
                   R"({"error":"Código vencido"})", false},
        RedeemCase{"refused_without_text", Reply::json(400, {{"code", 1}}), false, 400,
                   R"({"error":"Error del servidor."})", false},
        RedeemCase{"refused_without_text_in_english", Reply::text(401, "nope"), true, 401,
                   R"({"error":"Server error."})", false},
        RedeemCase{"no_tokens", Reply::json(200, {{"user", 1}}), false, 502,
                   R"({"error":"Error del servidor."})", false},
        RedeemCase{"empty_access_token", Reply::json(200, {{"access_token", ""}, {"refresh_token", "r"}}),
                   false, 502, R"({"error":"Error del servidor."})", false},
        RedeemCase{"tokens_only", Reply::json(200, {{"access_token", "a"}, {"refresh_token", "r"}}), false,
                   200, R"({"created":false,"user":null})", true},
        RedeemCase{"tokens_as_array", Reply::json(200, {"a", "r", 60}), false, 200,
                   R"({"created":false,"user":null})", true},
        RedeemCase{"dropped", Reply::drop(), false, 503,
                   R"({"error":"No se pudo conectar con el servidor."})", false},
        RedeemCase{"nested_too_deep",
                   Reply::text(200,
                               R"({"access_token":"a","refresh_token":"r","user":)" +
                                   std::string(100'000, '[') + std::string(100'000, ']') + "}",
                               "application/json"),
                   false, 502, R"({"error":"Error del servidor."})", false},
        RedeemCase{
            "slower_than_its_bound",
            Reply::json(200, {{"access_token", "a"}, {"refresh_token", "r"}}).after(std::chrono::seconds(3)),
            true, 503, R"({"error":"Could not reach the server."})", false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
