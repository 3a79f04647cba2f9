/*
 * Carries a browser sign-in from the web client's request to a stored session. `start` binds a
 * loopback Listener, opens the sign-in page with the listener's port, a random state and the
 * challenge of a verifier, then races the listener against the code, a cancel signal and a
 * deadline. The listener reads the head of each connection, lets callback_reply judge it and
 * passes a matching code back through a oneshot; `start` then redeems the code together with the
 * verifier. The pending slot of the Server holds the cancel sender of the newest flow, so a new
 * flow ends the one that waits there.
 */
#include "server/social.h"

#include <list>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/url/parse.hpp>

#include "common/async.h"
#include "common/crypto.h"
#include "common/percent.h"
#include "server/auth.h"

namespace server::social {

namespace {

using asio::awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Bytes of one request that are read at most. A longer head is cut here and still judged, since
// callback_reply needs only its first line.
constexpr size_t HEAD_LIMIT = 8192;
// In bytes. A longer invite is dropped and the sign-in goes on without it, whereas a code over its
// own limit makes the callback a 404.
constexpr size_t INVITE_LIMIT = 200;
constexpr size_t CODE_LIMIT = 100;
// After a failed accept (too many open files, say) the listener tries again a little later.
constexpr std::chrono::milliseconds ACCEPT_RETRY{50};

// Plus signs are replaced before percent decoding, so "a+b%2Bc" becomes "a b+c"; the other way
// round the encoded plus would end up as a space too.
std::string form_decoded(std::string_view text) {
  std::string plus_as_space(text);
  for (char& c : plus_as_space) {
    if (c == '+') c = ' ';
  }
  return common::utf8_lossy(common::percent_decode(plus_as_space));
}

std::string raw_answer(std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
  out += "Content-Type: text/html; charset=utf-8\r\n";
  // The callback's URL carries the code and the state: no-store keeps the answer out of caches,
  // and the next header keeps that URL from being sent on as a referrer.
  out += "Cache-Control: no-store\r\n";
  out += "Referrer-Policy: no-referrer\r\n";
  // Counts bytes, not characters, which matters for the accented Spanish text.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

// The pages choose their language themselves; they are not in the message table.
std::string callback_page(std::string_view message) {
  // The message is inserted without HTML escaping, so pass only fixed text, as callback_reply
  // does, and nothing taken from the request.
  return "<!doctype html><html><head><meta "
         "charset=\"utf-8\"><title>Ventaro</title><style>body{font-family:system-ui,"
         "sans-serif;display:flex;min-height:100vh;margin:0;align-items:center;justify-content:center;color:#"
         "18181b;"
         "background:#fafafa}p{font-size:18px}</style></head><body><p>" +
         std::string(message) + "</p></body></html>";
}

// The loopback listener of one flow. Everything it owns is used on its strand only.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::any_io_executor executor, app::AppHandle app, std::string state, Lang lang, Limits limits)
      : m_strand(asio::make_strand(executor)),
        m_acceptor(m_strand),
        m_app(std::move(app)),
        m_state(std::move(state)),
        m_lang(lang),
        m_limits(limits) {}

  // Binds 127.0.0.1 on a port that the system chooses; the port, or none when binding fails.
  std::optional<uint16_t> bind() {
    boost::system::error_code ec;
    // Loopback keeps other machines from connecting. Port 0 asks the system for a free port, which
    // is known only after the bind and is read back through local_endpoint.
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    m_acceptor.open(endpoint.protocol(), ec);
    if (!ec) m_acceptor.bind(endpoint, ec);
    // Listening starts before the browser is opened, so a callback that comes early waits in the
    // system's queue until the accept loop runs.
    if (!ec) m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::nullopt;
    auto local = m_acceptor.local_endpoint(ec);
    if (ec) return std::nullopt;
    return local.port();
  }

  const asio::strand<asio::any_io_executor>& strand() const { return m_strand; }
  // This and set_watch are called before the accept loop starts on the strand, so they touch the
  // members without going through it.
  void set_code_sender(common::Oneshot<std::string>::Sender sender) { m_code = std::move(sender); }
  void set_watch(std::shared_ptr<ListenerWatch> watch) { m_watch = std::move(watch); }

  // Accepts until the flow's wait is cancelled, then closes the listener and every connection.
  // Connections are served side by side, so a silent one cannot hold back the browser's callback,
  // and at most MAX_CALLBACK_CONNECTIONS are held, so that silent ones cannot use up descriptors.
  awaitable<void> accept_until_cancelled() {
    // Keeps the listener alive while this coroutine is suspended. It requires that a shared_ptr
    // owns the object, as the make_shared in `start` ensures.
    auto self = shared_from_this();
    asio::steady_timer pause(m_strand);
    while (true) {
      auto [ec, socket] = co_await m_acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      // With as_tuple a cancel arrives as an error value and not as an exception, so the loop can
      // break and reach close().
      if (ec == asio::error::operation_aborted) break;
      if (ec) {
        pause.expires_after(ACCEPT_RETRY);
        auto [waited] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        if (waited == asio::error::operation_aborted) break;
        continue;
      }
      // Room is made before the new connection is added: with 16 held, one goes and the newcomer
      // brings the count back to 16.
      if (m_open.size() >= MAX_CALLBACK_CONNECTIONS) make_room();
      auto connection = std::make_shared<Connection>(std::move(socket));
      m_open.push_back(connection);
      // Answers run on the same strand as this loop, which is why m_open and the flags need no
      // lock.
      common::spawn_detached(m_strand, self->answer(connection));
    }
    close();
  }

 private:
  // Shared between m_open and the coroutine that answers it, so make_room and close can shut the
  // socket while that coroutine still uses the object.
  struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    bool has_request_line = false;
  };

  void close() {
    // Answer coroutines may still be suspended at this point. Closing their sockets ends their
    // pending reads and writes, and this flag then stops them from replying or sending a code.
    m_closed = true;
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    for (const auto& connection : m_open) connection->socket.close(ignored);
    m_open.clear();
    m_code = {};
  }

  // Closes the connection that has waited longest without a whole request line (the oldest one when
  // every connection has one), so that the newest, perhaps the browser's callback, gets its place.
  void make_room() {
    // The caller guarantees a list that is not empty, so begin() is a valid default. If A has its
    // request line and B and C do not, B is closed; if all three have one, A is.
    auto victim = m_open.begin();
    for (auto it = m_open.begin(); it != m_open.end(); ++it) {
      if (!(*it)->has_request_line) {
        victim = it;
        break;
      }
    }
    boost::system::error_code ignored;
    (*victim)->socket.close(ignored);
    // Drops only the list's reference; the answer coroutine keeps its own and runs to its end on
    // the closed socket.
    m_open.erase(victim);
  }

  // Returns what has arrived by the blank line, an error, the end of the stream or a full buffer,
  // whichever comes first. It reports no failure: an empty or partial head is left for
  // callback_reply to judge.
  awaitable<std::string> read_head(Connection& connection) {
    std::string head(HEAD_LIMIT, '\0');
    size_t used = 0;
    while (used < head.size()) {
      auto [ec, n] = co_await connection.socket.async_read_some(
          asio::buffer(head.data() + used, head.size() - used), asio::as_tuple(asio::use_awaitable));
      used += n;
      // The view spans everything read so far, so a line end or blank line split across two reads
      // is still found.
      std::string_view read(head.data(), used);
      // The flag lets a connection be counted just once, and it also protects the connection in
      // make_room while others have no request line yet.
      if (!connection.has_request_line && read.find('\n') != std::string_view::npos) {
        connection.has_request_line = true;
        if (m_watch) ++m_watch->request_lines;
      }
      if (ec || read.find("\r\n\r\n") != std::string_view::npos) break;
    }
    head.resize(used);
    co_return head;
  }

  awaitable<void> answer(std::shared_ptr<Connection> connection) {
    auto self = shared_from_this();
    asio::steady_timer limit(m_strand, m_limits.callback_read);
    auto head = co_await (read_head(*connection) || limit.async_wait(asio::use_awaitable));
    // Index 0 means that the read finished before the timer. Even then the listener may have
    // closed in the meantime, so m_closed is tested before anything is answered.
    if (head.index() != 0 || m_closed) {
      forget(connection);
      co_return;
    }
    CallbackReply reply = callback_reply(std::get<0>(head), m_state, m_lang);
    // Writing a small answer to a peer that reads nothing is bounded as well.
    limit.expires_after(m_limits.callback_read);
    (void)co_await (
        asio::async_write(connection->socket, asio::buffer(reply.raw), asio::as_tuple(asio::use_awaitable)) ||
        limit.async_wait(asio::use_awaitable));
    boost::system::error_code ignored;
    connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
    // The page is written before the code is sent, because the code ends the race in `start`, and
    // that closes every connection still held.
    forget(connection);
    // m_closed is tested again because the flow may have ended while the answer was being written.
    if (reply.code && !m_closed && m_code) {
      focus_main_window(m_app);
      m_code.send(std::move(*reply.code));
    }
  }

  void forget(const std::shared_ptr<Connection>& connection) {
    boost::system::error_code ignored;
    connection->socket.close(ignored);
    // Finds nothing when make_room or close has already taken the connection out of the list, so
    // it can be called in those cases as well.
    m_open.remove(connection);
  }

  // Must stay declared before the acceptor, which is constructed from it; members are initialised
  // in the order of their declaration.
  asio::strand<asio::any_io_executor> m_strand;
  tcp::acceptor m_acceptor;
  app::AppHandle m_app;
  std::string m_state;
  Lang m_lang;
  Limits m_limits;
  // In the order they were accepted: the first has waited longest.
  std::list<std::shared_ptr<Connection>> m_open;
  common::Oneshot<std::string>::Sender m_code;
  std::shared_ptr<ListenerWatch> m_watch;
  bool m_closed = false;
};

// Composed outside the coroutines (GCC 12 miscompiles braced string initialisers inside them).
Json redeem_request(const std::string& code, const std::string& verifier) {
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, not
  // an array.
  return Json{{"code", code}, {"verifier", verifier}};
}

// Puts the tokens in the session and passes on only `created` and `user`, so the tokens do not
// reach the web client. A status outside 200 to 299 becomes an auth error, and a success without
// usable tokens a 502.
http::Answer redeemed(Server& server, const auth::BackendAnswer& backend, Lang lang) {
  if (backend.status < 200 || backend.status > 299)
    return auth::auth_error_answer(backend.status, backend, lang);
  std::optional<TokenPair> pair = TokenPair::from_value(backend.body);
  // from_value accepts an empty string as a token, so an empty access token has to be refused
  // here.
  if (!pair || pair->access_token.empty()) return error_answer(502, lang, "Error del servidor.");
  server.session.set(Tokens::from_pair(*pair, Persistence::Stored));
  const Json& body = backend.body;
  // The body may also be the array form of a token pair. find then gives end(), and the answer has
  // `created` false and `user` null.
  auto created = body.find("created");
  auto user = body.find("user");
  return json_response(
      200, Json{{"created", created != body.end() && created->is_boolean() && created->get<bool>()},
                {"user", user != body.end() ? *user : Json(nullptr)}});
}

// The references must stay valid across the suspension; they do because `start` awaits this
// directly and owns the strings in its own frame.
awaitable<http::Answer> redeem(Server& server, const std::string& code, const std::string& verifier,
                               Lang lang, const Limits& limits) {
  auto backend = co_await auth::forward_auth_request(server, "/auth/social/redeem",
                                                     redeem_request(code, verifier), lang, limits.redeem);
  // The error side already holds a finished answer for the client.
  if (!backend) co_return std::move(backend.error());
  co_return redeemed(server, *backend, lang);
}

}  // namespace

void cancel_pending(Server& server) {
  // The exchange takes the sender and empties the slot in one step, so two callers cannot both
  // signal the same flow. The signal itself is sent outside the callback, and an empty slot means
  // there is nothing to do.
  std::optional<SocialCancel::Sender> held =
      server.social_pending.with([](auto& slot) { return std::exchange(slot, std::nullopt); });
  if (held) held->send(std::monostate{});
}

std::string random_token() {
  return common::base64_encode(common::random_bytes(32), common::Base64::UrlUnpadded);
}

std::string pkce_challenge(std::string_view verifier) {
  auto digest = common::sha256(verifier);
  // The 32 raw digest bytes are encoded, not their hex form, as the S256 method of PKCE requires.
  return common::base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                               common::Base64::UrlUnpadded);
}

std::string sign_in_page_url(const SignInPage& page) {
  std::string url = std::string(page.web_origin) + "/desktop/sign-in";
  // Checks the configured origin with the path before the query is added; the values that follow
  // are encoded and cannot change the URL's structure.
  if (!boost::urls::parse_absolute_uri(url)) common::fatal("the web origin is not a URL");
  // `first` lives in the lambda, so the first call writes "?" and later ones "&", as in
  // "?provider=google&challenge=...".
  auto add = [&url, first = true](std::string_view key, std::string_view value) mutable {
    url += first ? '?' : '&';
    first = false;
    url += common::form_encode(key);
    url += '=';
    url += common::form_encode(value);
  };
  add("provider", page.provider);
  add("challenge", page.challenge);
  add("state", page.state);
  add("port", std::to_string(page.port));
  add("lang", page.lang == Lang::En ? "en" : "es");
  if (page.invite) add("invite", *page.invite);
  return url;
}

// Depends only on its arguments and has three outcomes: 404 for whatever is not a well-formed
// callback, 400 for a callback with another state, and 200 with the code. Only the last one
// returns a code.
CallbackReply callback_reply(std::string_view head, std::string_view expected_state, Lang lang) {
  const CallbackReply not_found{raw_answer("404 Not Found", ""), std::nullopt};
  std::string text = common::utf8_lossy(head);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);

  // The first two words: the method and the target.
  auto next_word = [&line]() -> std::string_view {
    // Each call consumes the word it returns: "GET /callback?code=x HTTP/1.1" gives "GET", then
    // "/callback?code=x", and the rest is not looked at.
    size_t start = line.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string_view::npos) return {};
    line.remove_prefix(start);
    size_t end = line.find_first_of(" \t\r\n\f\v");
    std::string_view word = line.substr(0, end);
    line.remove_prefix(word.size());
    return word;
  };
  std::string_view method = next_word();
  std::string_view target = next_word();
  if (method != "GET" || target.empty()) return not_found;

  // The request line carries just a path and query, while parse_uri needs a scheme, so a fixed
  // origin is put in front.
  const std::string absolute = "http://127.0.0.1" + std::string(target);  // the view below refers to it
  auto url = boost::urls::parse_uri(absolute);
  if (!url || url->encoded_path() != "/callback") return not_found;

  // The last "code" and the last "state" count.
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::string_view query = url->encoded_query();
  bool more = url->has_query();
  while (more) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    std::string key = form_decoded(pair.substr(0, eq));
    // Without the npos test eq + 1 would wrap to 0, and a bare "code" would get the value "code"
    // instead of an empty one.
    std::string value = eq == std::string_view::npos ? std::string() : form_decoded(pair.substr(eq + 1));
    if (key == "code")
      code = std::move(value);
    else if (key == "state")
      state = std::move(value);
    // A trailing "&" leads to one more round with an empty pair, which matches neither key.
    more = amp != std::string_view::npos;
    if (more) query.remove_prefix(amp + 1);
  }
  // The length is that of the decoded code: 100 bytes pass, 101 do not. A missing state ends here
  // with 404, a wrong one below with 400.
  if (!code || code->empty() || code->size() > CODE_LIMIT || !state) return not_found;

  // The state ties the callback to this flow. On a mismatch the code is dropped and the flow goes
  // on waiting for the right callback.
  if (*state != expected_state) {
    std::string_view message = lang == Lang::En ? "This link is not from this sign-in."
                                                : "Este enlace no es de este inicio de sesión.";
    return {raw_answer("400 Bad Request", callback_page(message)), std::nullopt};
  }
  std::string_view message =
      lang == Lang::En ? "Done. You can go back to Ventaro." : "Listo. Ya puedes volver a Ventaro.";
  return {raw_answer("200 OK", callback_page(message)), std::move(code)};
}

void focus_main_window(const app::AppHandle& app) {
  platform::WindowHost& host = app->host();
  if (!host.has_window("main")) return;
  (void)host.unminimize("main");
  (void)host.focus("main");
}

awaitable<http::Answer> start(const RouteContext& ctx) {
  Server& server = *ctx.server;
  const Lang lang = ctx.lang;
  const auto registered = ctx.app->states().try_get<Limits>();
  const Limits limits = registered ? *registered : Limits{};

  // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
  // gets the 400 below.
  Json body = Json::parse(ctx.request.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) co_return error_answer(400, lang, "Solicitud rechazada.");
  auto provider = body.find("provider");
  if (provider == body.end() || !provider->is_string() || (*provider != "google" && *provider != "apple")) {
    co_return error_answer(400, lang, "Solicitud rechazada.");
  }
  std::optional<std::string> invite;
  // An invite of the wrong type or over the limit is ignored, not refused, so the sign-in
  // continues without one.
  if (auto it = body.find("invite_token");
      it != body.end() && it->is_string() && it->get_ref<const std::string&>().size() <= INVITE_LIMIT) {
    invite = it->get<std::string>();
  }

  // Only the newest flow waits: taking the slot ends the one that held it.
  auto executor = co_await asio::this_coro::executor;
  auto [cancel_sender, cancel] = SocialCancel::make(executor);
  std::optional<SocialCancel::Sender> held(std::move(cancel_sender));
  std::optional<SocialCancel::Sender> earlier =
      server.social_pending.with([&](auto& slot) { return std::exchange(slot, std::move(held)); });
  if (earlier) earlier->send(std::monostate{});

  std::string state = random_token();
  auto listener = std::make_shared<Listener>(executor, ctx.app, state, lang, limits);
  listener->set_watch(ctx.app->states().try_get<ListenerWatch>());
  std::optional<uint16_t> port = listener->bind();
  if (!port) co_return error_answer(500, lang, "No se pudo abrir el navegador.");

  // Stays in this coroutine until the redeem step; the browser gets only its challenge.
  std::string verifier = random_token();
  // The page struct holds views, some of them into temporaries made here. They last until the end
  // of this full expression, and the returned URL owns its text.
  std::string url = sign_in_page_url({.web_origin = server.web_origin,
                                      .provider = provider->get<std::string>(),
                                      .challenge = pkce_challenge(verifier),
                                      .state = state,
                                      .port = *port,
                                      .lang = lang,
                                      .invite = invite});
  if (!server.open_browser(url)) {
    cancel_pending(server);
    co_return error_answer(500, lang, "No se pudo abrir el navegador.");
  }

  auto [code_sender, code] = common::Oneshot<std::string>::make(executor);
  // Handed over before the race starts, so the sender is in place when the first callback is
  // answered.
  listener->set_code_sender(std::move(code_sender));
  asio::steady_timer deadline(listener->strand(), limits.wait);
  // The listener branch ends only when cancelled, after closing itself; `||` waits for that. The
  // whole race runs on the listener's strand, where the listener's own objects live.
  auto ended = co_await common::on_strand(listener->strand(), listener->accept_until_cancelled() ||
                                                                  code.receive() || cancel.receive() ||
                                                                  deadline.async_wait(asio::use_awaitable));

  // The index follows the operands: 0 listener, 1 code, 2 cancel, 3 deadline. After a cancel the
  // slot is left alone, since it may already hold the sender of the newer flow that caused it.
  if (ended.index() == 2) co_return error_answer(409, lang, "Se canceló el inicio de sesión.");
  // A code branch that ended without a value is answered like the deadline.
  if (ended.index() != 1 || !std::get<1>(ended)) {
    cancel_pending(server);
    co_return error_answer(408, lang, "El inicio de sesión tardó demasiado. Vuelve a intentarlo.");
  }
  // Emptying the slot before redeeming means that a flow started from now on no longer finds this
  // one there to cancel.
  cancel_pending(server);
  co_return co_await redeem(server, *std::get<1>(ended), verifier, lang, limits);
}

}  // namespace server::social
