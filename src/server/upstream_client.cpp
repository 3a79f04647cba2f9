// The backend client on libcurl: one multi handle driven by the runtime's reactor.
//
// Every transfer of the process lives in one curl multi handle, so connections (and, through a
// share handle, TLS sessions and DNS answers) are reused across the router's requests and the
// synchronisation. curl tells us which sockets to watch and when to wake it (socket and timer
// callbacks); the watching is done by Asio on a strand that owns every call into the multi handle.
// No thread waits for a transfer, so forwarded calls without a time-out cost no pool thread.
#include <poll.h>

#include <array>
#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <vector>

#include <curl/curl.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/result.h"
#include "common/text.h"
#include "server/root_certificates.h"
#include "server/upstream.h"

namespace server::upstream {

namespace {

constexpr long MAX_REDIRECTS = 10;
// curl cannot switch its connect time-out off; this leaves connecting to the system.
constexpr long UNBOUNDED_CONNECT_MS = LONG_MAX / 4;
// A year: a low-speed time that never runs out (curl multiplies it by 1000).
constexpr long NEVER_SLOW_S = 365L * 24 * 3600;

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

NoAnswer::Cause cause_of(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return NoAnswer::Cause::InvalidRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return NoAnswer::Cause::Unreachable;
    case CURLE_OPERATION_TIMEDOUT:
      return NoAnswer::Cause::TimedOut;
    case CURLE_TOO_MANY_REDIRECTS:
      return NoAnswer::Cause::TooManyRedirects;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
      return NoAnswer::Cause::Tls;
    default:
      return NoAnswer::Cause::Broken;
  }
}

// The transport's reason in a few words; curl's own text follows it in the detail.
std::string reason_of(CURLcode code, long os_errno) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "host name not found";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxy name not found";
    case CURLE_COULDNT_CONNECT:
      if (os_errno == ECONNREFUSED) return "connection refused";
      if (os_errno == ENETUNREACH || os_errno == EHOSTUNREACH) return "no route to the host";
      if (os_errno == ETIMEDOUT) return "connecting timed out";
      return "could not connect";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
      return "certificate not trusted";
    case CURLE_SSL_CONNECT_ERROR:
      return "TLS handshake failed";
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out";
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects";
    case CURLE_GOT_NOTHING:
      return "the connection closed without an answer";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return "the connection broke";
    default:
      return curl_easy_strerror(code);
  }
}

// The address without its query, which may carry what is not for a log (a reset code).
std::string_view without_query(std::string_view url) {
  return url.substr(0, std::min(url.find('?'), url.find('#')));
}

bool is_https(std::string_view url) {
  return url.size() >= 8 && common::iequals_ascii(url.substr(0, 8), "https://");
}

bool is_followed_redirect(int status, const http::Headers& headers) {
  bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  return redirect && headers.contains("location");
}

// Makes room for `needed` bytes of a body bounded by `limit`. Doubling, except that a step that
// would pass half the limit goes to the limit at once: the copy made while the buffer grows then
// never holds close to twice the limit.
void make_room(std::string& body, size_t needed, size_t limit) {
  if (needed <= body.capacity()) return;
  size_t next = std::max(needed, body.capacity() * 2);
  if (next > limit / 2) next = std::max(needed, limit);
  body.reserve(next);
}

}  // namespace

class Client;

// A transfer still under way when the runtime stops is a cycle: the client holds the transfer's
// completion handler, whose coroutine frames hold the client. Like Asio's own services, which
// destroy the handlers that still wait when their context shuts down, this one lets go of the
// clients' waiting transfers then.
class ClientRegistry : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit ClientRegistry(asio::execution_context& context) : asio::execution_context::service(context) {}

  void add(const std::shared_ptr<Client>& client) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_clients, [](const std::weak_ptr<Client>& weak) { return weak.expired(); });
    m_clients.push_back(client);
  }

 private:
  void shutdown() override;

  std::mutex m_mutex;
  std::vector<std::weak_ptr<Client>> m_clients;
};

class Client : public std::enable_shared_from_this<Client> {
  friend class ClientRegistry;

 public:
  Client(asio::any_io_executor executor, ClientOptions options)
      : m_strand(asio::make_strand(executor)), m_timer(m_strand), m_options(std::move(options)) {
    m_roots = std::string(built_in_roots());
    if (!m_options.extra_roots_pem.empty()) m_roots += "\n" + m_options.extra_roots_pem;
  }

  ~Client() {
    if (m_multi != nullptr) {
      for (auto& [easy, transfer] : m_active) curl_multi_remove_handle(m_multi, easy);
      // Let go of the sockets while curl still has them open, then close without callbacks.
      for (auto& [fd, watch] : m_watches) watch->forget();
      m_watches.clear();
      m_closing = true;
      curl_multi_cleanup(m_multi);
    }
    m_active.clear();
    if (m_share != nullptr) curl_share_cleanup(m_share);
  }

  common::Result<void> open() {
    if (!curl_ready()) return common::fail("curl could not be initialised");
    if (built_in_roots().empty()) return common::fail("no built-in root certificates");
    m_multi = curl_multi_init();
    m_share = curl_share_init();
    if (m_multi == nullptr || m_share == nullptr) return common::fail("curl handles could not be made");
    bool ok = curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &Client::socket_callback) == CURLM_OK &&
              curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this) == CURLM_OK &&
              curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &Client::timer_callback) == CURLM_OK &&
              curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this) == CURLM_OK &&
              // Requests are prepared and their handles cleaned up on the callers' threads, off the
              // strand, and both change the share's count of handles: unlocked, two at once lose a
              // change, and the share then outlives the client or goes before its last handle.
              curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &Client::lock_share) == CURLSHE_OK &&
              curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &Client::unlock_share) == CURLSHE_OK &&
              curl_share_setopt(m_share, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
              curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
              curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    if (!ok) return common::fail("curl refused the client's settings");
    return {};
  }

  void report(const std::string& method, std::string_view url, const NoAnswer& failure) const {
    if (!m_options.report_no_answer || failure.cause == NoAnswer::Cause::Cancelled) return;
    m_options.report_no_answer(method + " " + std::string(without_query(url)) + ": " + failure.detail);
  }

  asio::awaitable<Sent> perform(Request request) {
    auto transfer = std::make_shared<Transfer>();
    transfer->request = std::move(request);
    transfer->request.client.reset();  // the caller keeps the client alive; a transfer must not
    if (auto prepared = prepare(*transfer); !prepared) {
      co_return tl::unexpected(NoAnswer{NoAnswer::Cause::InvalidRequest, prepared.error().message});
    }
    // A named initiation: GCC 12 destroys a lambda temporary of a co_await expression twice.
    Initiation initiation{shared_from_this(), std::move(transfer)};
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Sent)>(initiation,
                                                                                       asio::use_awaitable);
  }

 private:
  struct Transfer {
    Request request;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    std::string user_agent{USER_AGENT};
    // The answer being received; a new status line (1xx, a followed redirect) starts it again.
    int status = 0;
    http::Headers headers;
    bool headers_done = false;
    std::string body;
    bool too_large = false;  // the body passed the request's limit, or its declared length did
    std::optional<asio::any_completion_handler<void(Sent)>> handler;
    // For the stall bound: the bytes that moved either way so far, and when that count last grew.
    size_t header_bytes = 0;
    curl_off_t moved = 0;
    std::chrono::steady_clock::time_point last_move = std::chrono::steady_clock::now();
    bool stalled = false;

    ~Transfer() {
      if (easy != nullptr) curl_easy_cleanup(easy);
      curl_slist_free_all(header_list);
    }
  };

  struct Initiation {
    std::shared_ptr<Client> client;
    std::shared_ptr<Transfer> transfer;
    template <class Handler>
    void operator()(Handler&& handler) {
      client->start(transfer, asio::any_completion_handler<void(Sent)>(std::forward<Handler>(handler)));
    }
  };

  // A socket that curl asked us to watch. The descriptor never owns it: curl closes its sockets.
  struct Watch {
    Watch(asio::strand<asio::any_io_executor> strand, curl_socket_t fd) : descriptor(strand, fd), fd(fd) {}
    ~Watch() {
      if (!gone) forget();
    }
    void forget() {
      gone = true;
      boost::system::error_code ignored;
      descriptor.cancel(ignored);
      descriptor.release();
    }
    asio::posix::stream_descriptor descriptor;
    curl_socket_t fd;
    int wanted = 0;
    bool reading = false;
    bool writing = false;
    bool gone = false;
  };

  static size_t header_callback(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    transfer->header_bytes += line.size();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      size_t space = line.find(' ');
      transfer->status =
          space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
      transfer->headers = {};
      transfer->headers_done = false;
    } else if (line.empty()) {
      transfer->headers_done = true;
      if (declares_too_much(*transfer)) {
        transfer->too_large = true;
        return 0;  // a count other than the line's stops the transfer before its body
      }
    } else if (!transfer->headers_done && line.front() != ' ' && line.front() != '\t') {
      // Trailers after the body and obsolete folded lines are not kept.
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        transfer->headers.add(std::string(common::trim_ascii(line.substr(0, colon))),
                              std::string(common::trim_ascii(line.substr(colon + 1))));
      }
    }
    return size * count;
  }

  // A final answer that will carry a body whose declared length passes the request's limit.
  static bool declares_too_much(const Transfer& t) {
    if (t.status < 200 || t.status == 204 || t.status == 304 || t.request.method == "HEAD") return false;
    if (is_followed_redirect(t.status, t.headers)) return false;
    std::optional<uint64_t> length = http::content_length(t.headers);
    return length && *length > t.request.body_limit;
  }

  static size_t write_callback(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view piece(data, size * count);
    // A count other than the piece's makes curl stop the transfer.
    if (transfer->request.on_body && !transfer->request.on_body(transfer->status, transfer->headers, piece)) {
      return 0;
    }
    const size_t limit = transfer->request.body_limit;
    if (piece.size() > limit - transfer->body.size()) {
      transfer->too_large = true;
      return 0;
    }
    make_room(transfer->body, transfer->body.size() + piece.size(), limit);
    transfer->body.append(piece);
    return piece.size();
  }

  // Called at least once a second while a stall bound is set (curl's speed check wakes the transfer).
  static int progress_callback(void* user, curl_off_t, curl_off_t downloaded, curl_off_t,
                               curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    const curl_off_t moved = downloaded + uploaded + static_cast<curl_off_t>(transfer->header_bytes);
    if (moved != transfer->moved) {
      transfer->moved = moved;
      transfer->last_move = now;
      return 0;
    }
    if (now - transfer->last_move < *transfer->request.stall_timeout) return 0;
    transfer->stalled = true;
    return 1;  // stops the transfer
  }

  // A connection made (or reused) for the request counts as movement: connecting has its own bound.
  static int connected_callback(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->last_move = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
  }

  static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Client*>(user)->m_share_locks[data].lock();
  }
  static void unlock_share(CURL*, curl_lock_data data, void* user) {
    static_cast<Client*>(user)->m_share_locks[data].unlock();
  }

  static int socket_callback(CURL*, curl_socket_t fd, int what, void* user, void*) {
    return static_cast<Client*>(user)->on_socket(fd, what);
  }

  static int timer_callback(CURLM*, long timeout_ms, void* user) {
    return static_cast<Client*>(user)->on_timer(timeout_ms);
  }

  common::Result<void> prepare(Transfer& t) {
    t.easy = curl_easy_init();
    if (t.easy == nullptr) return common::fail("curl_easy_init failed");
    const Request& r = t.request;
    CURL* e = t.easy;
    const std::string& proxy = m_options.proxy.for_url(r.url);
    curl_blob roots{m_roots.data(), m_roots.size(), CURL_BLOB_NOCOPY};

    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
      ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK;
    };
    set(CURLOPT_PRIVATE, &t);
    set(CURLOPT_URL, r.url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    set(CURLOPT_USERAGENT, t.user_agent.c_str());
    set(CURLOPT_SSLVERSION,
        static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Only the built-in roots: no bundle file, no certificate folder of the system. curl copies
    // and compares the roots for every transfer that carries them, so a plain-HTTP call (tests,
    // the developer bridge) carries none; a redirect of it to HTTPS then trusts nothing.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    if (is_https(r.url)) set(CURLOPT_CAINFO_BLOB, &roots);
    set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    if (is_https(proxy)) set(CURLOPT_PROXY_CAINFO_BLOB, &roots);
    // Set always, so that curl does not read the environment itself.
    set(CURLOPT_PROXY, proxy.c_str());
    set(CURLOPT_NOPROXY, m_options.proxy.no_proxy.empty() ? nullptr : m_options.proxy.no_proxy.c_str());
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, UNBOUNDED_CONNECT_MS);
    if (r.timeout) set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, r.timeout->count())));
    if (r.stall_timeout) {
      set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, r.stall_timeout->count())));
      // The bound is "no byte moved for this long", which curl's own speed limit cannot say (it
      // averages over seconds in whole bytes); the progress callback keeps it. The speed limit is set
      // for its side effect only: while one is set, curl looks at the transfer every second, also
      // when nothing arrives.
      set(CURLOPT_LOW_SPEED_LIMIT, 1L);
      set(CURLOPT_LOW_SPEED_TIME, NEVER_SLOW_S);
      set(CURLOPT_NOPROGRESS, 0L);
      set(CURLOPT_XFERINFOFUNCTION, &Client::progress_callback);
      set(CURLOPT_XFERINFODATA, &t);
      set(CURLOPT_PREREQFUNCTION, &Client::connected_callback);
      set(CURLOPT_PREREQDATA, &t);
    }
    set(CURLOPT_SHARE, m_share);
    set(CURLOPT_ERRORBUFFER, t.error);
    set(CURLOPT_HEADERFUNCTION, &Client::header_callback);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_WRITEFUNCTION, &Client::write_callback);
    set(CURLOPT_WRITEDATA, &t);

    // GET and POST are set as such so that redirects change the method the way browsers do.
    bool posts_fields = false;
    if (r.method == "GET" && !r.body) {
      set(CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD" && !r.body) {
      set(CURLOPT_NOBODY, 1L);
    } else {
      if (r.method != "POST") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
      if (r.body || r.method == "POST") {
        posts_fields = true;
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body ? r.body->size() : 0));
        set(CURLOPT_POSTFIELDS, r.body ? r.body->data() : "");
      }
    }

    auto append = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(t.header_list, line.c_str());
      if (next == nullptr)
        ok = false;
      else
        t.header_list = next;
    };
    for (const http::Header& header : r.headers) {
      // "Name;" is curl's form of a header with an empty value.
      append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    if (!r.headers.contains("accept")) append("Accept: */*");
    append("Expect:");  // no 100-continue round trip before a body
    // curl would add a form type to every body, an empty one included.
    if (posts_fields && !r.headers.contains("content-type")) append("Content-Type:");
    set(CURLOPT_HTTPHEADER, t.header_list);

    if (!ok) return common::fail("curl refused a setting of the request");
    return {};
  }

  void start(std::shared_ptr<Transfer> transfer, asio::any_completion_handler<void(Sent)> handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    transfer->handler.emplace(std::move(handler));
    if (slot.is_connected()) {
      slot.assign(
          [weak_self = weak_from_this(), weak = std::weak_ptr<Transfer>(transfer)](asio::cancellation_type) {
            auto self = weak_self.lock();
            if (!self) return;
            asio::post(self->m_strand, [self, weak] {
              if (auto t = weak.lock()) self->abandon(t);
            });
          });
    }
    asio::dispatch(m_strand, [self = shared_from_this(), transfer] {
      if (curl_multi_add_handle(self->m_multi, transfer->easy) != CURLM_OK) {
        self->complete(*transfer,
                       tl::unexpected(NoAnswer{NoAnswer::Cause::Broken, "curl refused the transfer"}));
        return;
      }
      self->m_active.emplace(transfer->easy, transfer);
    });
  }

  // On the strand: a cancelled send leaves the multi handle at once.
  void abandon(const std::shared_ptr<Transfer>& transfer) {
    auto it = m_active.find(transfer->easy);
    if (it == m_active.end()) return;
    curl_multi_remove_handle(m_multi, transfer->easy);
    m_active.erase(it);
    complete(*transfer, tl::unexpected(NoAnswer{NoAnswer::Cause::Cancelled, "the send was cancelled"}));
  }

  // Once the runtime's threads are gone: the waiting callers' coroutines are destroyed without
  // being resumed, which lets go of what they hold.
  void drop_waiting() {
    std::map<CURL*, std::shared_ptr<Transfer>> active;
    active.swap(m_active);
    for (auto& [easy, transfer] : active) {
      curl_multi_remove_handle(m_multi, easy);
      transfer->handler.reset();
    }
  }

  void complete(Transfer& transfer, Sent result) {
    if (!transfer.handler) return;
    auto handler = std::move(*transfer.handler);
    transfer.handler.reset();
    // Leave the strand first, then resume the caller on its own executor.
    asio::post(
        m_strand.get_inner_executor(), [handler = std::move(handler), result = std::move(result)]() mutable {
          auto executor = asio::get_associated_executor(handler);
          asio::dispatch(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
  }

  Sent outcome(Transfer& t, CURLcode code) {
    if (code == CURLE_OK) return Answer(t.status, std::move(t.headers), std::move(t.body));
    if (t.too_large) {
      return Answer::too_large(t.status, std::move(t.headers), t.request.body_limit);
    }
    if (t.stalled) {
      return tl::unexpected(
          NoAnswer{NoAnswer::Cause::TimedOut,
                   "nothing moved for " + std::to_string(t.request.stall_timeout->count()) + " ms"});
    }
    long os_errno = 0;
    (void)curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_errno);
    std::string detail = reason_of(code, os_errno);
    if (t.error[0] != '\0') detail += " (" + std::string(t.error) + ")";
    NoAnswer::Cause cause = cause_of(code);
    // The final status line and its headers arrived and only the body broke off: an answer whose
    // body cannot be read. A time-out stays no answer wherever it struck.
    bool final_status = t.headers_done && t.status >= 200 && !is_followed_redirect(t.status, t.headers);
    if (cause == NoAnswer::Cause::Broken && final_status) {
      return Answer(t.status, std::move(t.headers), std::string(), "the body broke off: " + detail);
    }
    return tl::unexpected(NoAnswer{cause, std::move(detail)});
  }

  void finish_done_transfers() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      CURLcode code = message->data.result;
      auto it = m_active.find(easy);
      if (it == m_active.end()) continue;
      std::shared_ptr<Transfer> transfer = std::move(it->second);
      m_active.erase(it);
      curl_multi_remove_handle(m_multi, easy);
      complete(*transfer, outcome(*transfer, code));
    }
  }

  void action(curl_socket_t fd, int mask) {
    int running = 0;
    curl_multi_socket_action(m_multi, fd, mask, &running);
    finish_done_transfers();
  }

  int on_socket(curl_socket_t fd, int what) {
    if (m_closing) return 0;
    if (what == CURL_POLL_REMOVE) {
      if (auto it = m_watches.find(fd); it != m_watches.end()) {
        it->second->forget();
        m_watches.erase(it);
      }
      return 0;
    }
    auto& watch = m_watches[fd];
    if (!watch) {
      try {
        watch = std::make_shared<Watch>(m_strand, fd);
      } catch (const boost::system::system_error&) {
        // A socket that cannot be watched fails its transfer; an error returned to curl here
        // would end every transfer of the client.
        m_watches.erase(fd);
        asio::post(m_strand, [weak = weak_from_this(), fd] {
          if (auto self = weak.lock()) self->action(fd, CURL_CSELECT_ERR);
        });
        return 0;
      }
    }
    watch->wanted = what;
    arm(watch);
    return 0;
  }

  void on_ready(const std::shared_ptr<Watch>& watch, int mask) {
    action(watch->fd, mask);
    if (!watch->gone) arm(watch);
  }

  void wait_for(const std::shared_ptr<Watch>& watch, asio::posix::descriptor_base::wait_type type,
                bool Watch::*pending, int mask) {
    watch.get()->*pending = true;
    watch->descriptor.async_wait(
        type, [weak = weak_from_this(), watch, pending, mask](const boost::system::error_code& ec) {
          watch.get()->*pending = false;
          if (ec || watch->gone) return;
          if (auto self = weak.lock()) self->on_ready(watch, mask);
        });
  }

  // Waits for what curl wants of the socket. Asio's reactor reports edges, so readiness that came
  // before a wait was queued raises no event: after queueing, one poll catches it.
  void arm(const std::shared_ptr<Watch>& watch) {
    std::weak_ptr<Client> weak = weak_from_this();
    bool want_in = (watch->wanted & CURL_POLL_IN) != 0;
    bool want_out = (watch->wanted & CURL_POLL_OUT) != 0;
    if (want_in && !watch->reading)
      wait_for(watch, asio::posix::descriptor_base::wait_read, &Watch::reading, CURL_CSELECT_IN);
    if (want_out && !watch->writing) {
      wait_for(watch, asio::posix::descriptor_base::wait_write, &Watch::writing, CURL_CSELECT_OUT);
    }
    pollfd probe{watch->fd, static_cast<short>((want_in ? POLLIN : 0) | (want_out ? POLLOUT : 0)), 0};
    if (probe.events == 0 || ::poll(&probe, 1, 0) <= 0) return;
    int mask = 0;
    if (probe.revents & (POLLIN | POLLHUP)) mask |= CURL_CSELECT_IN;
    if (probe.revents & POLLOUT) mask |= CURL_CSELECT_OUT;
    if (probe.revents & POLLERR) mask |= CURL_CSELECT_ERR;
    asio::post(m_strand, [weak, watch, mask] {
      if (watch->gone) return;
      if (auto self = weak.lock()) self->on_ready(watch, mask);
    });
  }

  int on_timer(long timeout_ms) {
    if (m_closing) return 0;
    if (timeout_ms < 0) {
      m_timer.cancel();
      return 0;
    }
    if (timeout_ms == 0) {
      // "As soon as possible": curl may not be called back from inside this callback.
      m_timer.cancel();
      asio::post(m_strand, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->action(CURL_SOCKET_TIMEOUT, 0);
      });
      return 0;
    }
    m_timer.expires_after(std::chrono::milliseconds(timeout_ms));
    m_timer.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  asio::strand<asio::any_io_executor> m_strand;
  asio::steady_timer m_timer;
  ClientOptions m_options;
  std::string m_roots;
  CURLM* m_multi = nullptr;
  CURLSH* m_share = nullptr;
  // One lock for each kind of shared data, the share's own count of handles included.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> m_share_locks;
  bool m_closing = false;
  // Everything below is touched only on the strand.
  std::map<CURL*, std::shared_ptr<Transfer>> m_active;
  std::map<curl_socket_t, std::shared_ptr<Watch>> m_watches;
};

void ClientRegistry::shutdown() {
  std::vector<std::weak_ptr<Client>> clients;
  {
    std::lock_guard lock(m_mutex);
    clients.swap(m_clients);
  }
  for (const std::weak_ptr<Client>& weak : clients) {
    if (std::shared_ptr<Client> client = weak.lock()) client->drop_waiting();
  }
}

common::Result<std::shared_ptr<Client>> try_build_client(asio::any_io_executor executor,
                                                         ClientOptions options) {
  auto& registry = asio::use_service<ClientRegistry>(asio::query(executor, asio::execution::context));
  auto client = std::make_shared<Client>(std::move(executor), std::move(options));
  VENTARO_TRY(client->open());
  registry.add(client);
  return client;
}

std::shared_ptr<Client> build_backend_client(asio::any_io_executor executor, ClientOptions options) {
  auto client = try_build_client(std::move(executor), std::move(options));
  if (!client) common::fatal("the HTTP client builds");
  return *client;
}

asio::awaitable<Sent> send(Request request) {
  if (request.error) {
    NoAnswer failure{NoAnswer::Cause::InvalidRequest, *request.error};
    if (request.client) request.client->report(request.method, request.url, failure);
    co_return tl::unexpected(std::move(failure));
  }
  if (!request.client)
    co_return tl::unexpected(NoAnswer{NoAnswer::Cause::InvalidRequest, "the request has no client"});
  std::shared_ptr<Client> client = request.client;
  const std::string method = request.method;
  const std::string url = request.url;
  Sent sent = co_await client->perform(std::move(request));
  if (!sent) client->report(method, url, sent.error());
  co_return sent;
}

}  // namespace server::upstream
