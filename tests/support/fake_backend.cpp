#include "support/fake_backend.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <httplib.h>

#include "common/text.h"
#include "support/temp_dir.h"

namespace test {

namespace {

// A throwaway CA and a server certificate for 127.0.0.1 it signed, made once per test program.
struct TestPki {
  // Holds the files behind cert_path and key_path, which are handed to httplib again each time a
  // TLS server is made, so it has to live as long as those paths.
  TempDir dir;
  std::string ca_pem;
  std::string cert_path;
  std::string key_path;
};

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const TestPki& test_pki() {
  // The initialiser of a static local runs once even when several threads arrive together. If it
  // throws, nothing is stored and the next call tries again.
  static const std::unique_ptr<TestPki> pki = [] {
    auto made = std::make_unique<TestPki>();
    const std::string dir = made->dir.path().string();
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string script =
        "cd '" + dir + "' && " + "openssl req -x509 -new" + ec +
        " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Ventaro test CA'" +
        " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign' && " +
        "openssl req -new" + ec + " -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && " +
        "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' > "
        "server.ext && " +
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2" +
        " -extfile server.ext";
    // The parentheses make the redirection cover the whole chain; without them it would apply to
    // the last command alone.
    if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) {
      throw std::runtime_error("openssl could not make the test certificates");
    }
    made->ca_pem = read_file(made->dir.path() / "ca.pem");
    made->cert_path = (made->dir.path() / "server.pem").string();
    made->key_path = (made->dir.path() / "server.key").string();
    return made;
  }();
  return *pki;
}

// Shuts down this process's server-side sockets of the port: one connection (the client's port
// given) or all of them. httplib has no way to end a connection from a handler.
// Calls `f(fd, peer port)` for every socket of this process on the local port; the peer port is
// none for the listener.
template <class F>
void for_each_socket(uint16_t port, F f) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return;
  while (dirent* entry = readdir(fds)) {
    int fd = std::atoi(entry->d_name);
    // Skips the standard streams, and also the "." and ".." entries, which atoi turns into 0.
    if (fd <= 2) continue;
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    // Descriptors that are not sockets, such as the one of the directory being read, fail
    // getsockname and are passed over. A client socket in this same process has the port as its
    // peer and not as its local port, so it is left alone.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port) {
      continue;
    }
    // getsockname wrote its result size into `length`, so it is set again before the next call.
    length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
      f(fd, std::optional<int>());
    } else {
      f(fd, std::optional<int>(ntohs(peer.sin_port)));
    }
  }
  closedir(fds);
}

void shut_down_connections(uint16_t port, std::optional<int> remote_port) {
  for_each_socket(port, [&](int fd, std::optional<int> peer) {
    // Entries without a peer are skipped, so the listener stays open. shutdown leaves the
    // descriptor open: httplib still owns it and closes it once its worker sees the connection
    // end.
    if (peer && (!remote_port || *peer == *remote_port)) ::shutdown(fd, SHUT_RDWR);
  });
}

// httplib listens with a backlog of 5: more connections at once than that would wait for the
// client's second SYN, a second later. Listening again on the socket only changes the backlog.
void widen_backlog(uint16_t port) {
  for_each_socket(port, [](int fd, std::optional<int> peer) {
    if (!peer) (void)::listen(fd, SOMAXCONN);
  });
}

bool is_pseudo_header(const std::string& name) {
  // httplib adds the addresses of the connection to the request's headers.
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

Reply handled(const Handler& handler, const Recorded& recorded) {
  return handler ? handler(recorded) : Reply::json(404, {{"error", "no handler"}});
}

// What a request's fault makes of its handler's answer.
Reply faulted(Fault fault, const Handler& handler, const Recorded& recorded) {
  switch (fault) {
    case Fault::Drop:
    case Fault::Refuse:
      return Reply::drop();
    case Fault::ServerError:
      return Reply::json(503, {{"error", "falla inyectada"}});
    // The handler runs for its side effects alone; its reply is thrown away.
    case Fault::CommitThenDrop:
      (void)handled(handler, recorded);
      return Reply::drop();
    case Fault::CutBody: {
      Reply reply = handled(handler, recorded);
      // A reply that already drops, cuts, trickles or runs on keeps its own manner; only a plain
      // answer is cut.
      if (reply.kind != Reply::Kind::Answer) return reply;
      reply.kind = Reply::Kind::CutBody;
      // Keeps the first half, rounded down: of an 11-byte body 5 bytes remain, and serve() then
      // declares 5 + 64 = 69.
      reply.body.resize(reply.body.size() / 2);
      return reply;
    }
  }
  return Reply::drop();
}

}  // namespace

std::optional<std::string> Recorded::header(std::string_view name) const {
  const std::string* value = headers.find(name);
  if (value == nullptr) return std::nullopt;
  // Gives a copy, so the result stays valid after the Recorded is gone.
  return *value;
}

Reply Reply::json(int status, const nlohmann::json& body) {
  Reply reply;
  reply.status = status;
  reply.body = body.dump();
  return reply;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  return reply;
}

Reply Reply::drop() {
  Reply reply;
  reply.kind = Kind::Drop;
  return reply;
}

Reply Reply::cut_body(int status, std::string part) {
  Reply reply = text(status, std::move(part), "application/json");
  reply.kind = Kind::CutBody;
  return reply;
}

Reply Reply::trickle(int status, std::string body, size_t pieces, std::chrono::milliseconds pause) {
  Reply reply = text(status, std::move(body), "application/json");
  reply.kind = Kind::Trickle;
  // serve() divides by `pieces`, so 0 is raised to 1.
  reply.pieces = std::max<size_t>(1, pieces);
  reply.pause = pause;
  return reply;
}

// Works on a copy, as after() and with_header() do, so calls can be chained and a shared reply
// stays as it was. serve() reads the flag for plain answers only.
Reply Reply::chunked() const {
  Reply reply = *this;
  reply.in_chunks = true;
  return reply;
}

Reply Reply::endless(int status, std::optional<uint64_t> declared_length, uint64_t until) {
  Reply reply = text(status, std::string(), "application/json");
  reply.kind = Kind::Endless;
  reply.declared_length = declared_length;
  reply.until = until;
  return reply;
}

Reply Reply::after(std::chrono::milliseconds wait) const {
  Reply reply = *this;
  reply.delay = wait;
  return reply;
}

Reply Reply::with_header(std::string name, std::string value) const {
  Reply reply = *this;
  reply.headers.emplace_back(std::move(name), std::move(value));
  return reply;
}

FakeBackend::FakeBackend(FakeBackendOptions options) : m_options(options) {
  // A dropped TLS connection would raise SIGPIPE in the server's write.
  std::signal(SIGPIPE, SIG_IGN);
  if (!listen_on(m_options.port)) throw std::runtime_error("the fake backend could not bind 127.0.0.1");
}

FakeBackend::~FakeBackend() {
  stop_serving();
}

// Used by both the constructor and serve_again(), so it builds a new httplib server with its
// routes each time; handlers and records live in the FakeBackend and carry over.
bool FakeBackend::listen_on(uint16_t port) {
  if (m_options.tls) {
    const TestPki& pki = test_pki();
    m_server = std::make_unique<httplib::SSLServer>(pki.cert_path.c_str(), pki.key_path.c_str());
  } else {
    m_server = std::make_unique<httplib::Server>();
  }
  if (!m_server->is_valid()) throw std::runtime_error("the fake backend could not be set up");
  // httplib takes ownership of the pool returned here.
  m_server->new_task_queue = [threads = m_options.threads] { return new httplib::ThreadPool(threads); };
  m_server->set_keep_alive_max_count(m_options.keep_alive ? 1'000'000 : 1);
  // httplib writes the head and the body of an answer apart; without this a reused connection
  // waits for the client's delayed acknowledgement each time, as real servers do not.
  m_server->set_tcp_nodelay(true);
  // One catch-all route per method: the body has been read by the time these run.
  auto record = [this](const httplib::Request& in, httplib::Response& out) {
    Recorded recorded;
    recorded.method = in.method;
    // "/a?x=1" gives path "/a" and query "x=1". "/a?" gives an empty query with has_query set,
    // which tells it apart from "/a".
    size_t question = in.target.find('?');
    recorded.path = in.target.substr(0, question);
    if (question != std::string::npos) {
      recorded.has_query = true;
      recorded.query = in.target.substr(question + 1);
    }
    for (const auto& [name, value] : in.headers) {
      if (!is_pseudo_header(name)) recorded.headers.add(name, value);
    }
    recorded.body = in.body;
    recorded.remote_port = in.remote_port;
    serve(std::move(recorded), in.remote_port, out);
  };
  const std::string any = ".*";
  m_server->Get(any, record);  // HEAD too
  if (m_options.read_rate > 0) {
    take_bodies_slowly(record);
  } else {
    m_server->Post(any, record);
    m_server->Put(any, record);
    m_server->Patch(any, record);
  }
  m_server->Delete(any, record);
  m_server->Options(any, record);
  int bound = port == 0 ? m_server->bind_to_any_port("127.0.0.1")
                        : (m_server->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    // serve_again() takes a non-null m_server to mean that the backend is serving, so a failed
    // bind must clear it.
    m_server.reset();
    return false;
  }
  // Keeps the port the system chose when 0 was asked for; base_url() and a later serve_again() use
  // it.
  m_port = static_cast<uint16_t>(bound);
  widen_backlog(m_port);
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  // This version of httplib cannot say when it listens; it does once it runs.
  for (int i = 0; i < 500 && !m_server->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!m_server->is_running()) throw std::runtime_error("the fake backend did not start");
  return true;
}

void FakeBackend::take_bodies_slowly(
    const std::function<void(const httplib::Request&, httplib::Response&)>& record) {
  // A small receive buffer, so that the sender feels the pace instead of filling the buffer at once.
  m_server->set_socket_options([](socket_t fd) {
    // Setting a callback replaces httplib's default one, so the defaults are applied here before
    // the buffer size.
    httplib::default_socket_options(fd);
    int size = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  });
  auto paced = [this, record](const httplib::Request& in, httplib::Response& out,
                              const httplib::ContentReader& read) {
    // With a content reader httplib leaves the body out of the request, so the body is gathered in
    // a copy that `record` can read like any other request.
    httplib::Request whole = in;
    const auto start = std::chrono::steady_clock::now();
    const double rate = static_cast<double>(m_options.read_rate);
    read([&](const char* data, size_t length) {
      whole.body.append(data, length);
      // The time is measured from the start of the body and not from the previous piece, so delays
      // do not add up. At 1 MiB/s, 524288 bytes are due 0.5 s after the start.
      auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(static_cast<double>(whole.body.size()) / rate));
      auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
      // A piece that is late, or early by less than a millisecond, is taken without a wait. When
      // the backend stops, sleep_for() gives false and the read ends.
      return wait.count() <= 0 || sleep_for(wait);
    });
    record(whole, out);
  };
  const std::string any = ".*";
  m_server->Post(any, paced);
  m_server->Put(any, paced);
  m_server->Patch(any, paced);
}

// The order matters: sleeping handlers are woken first, then the listener stops, then open
// connections are shut down, and only then is the thread joined, since it waits for the workers.
// The server is destroyed last because the thread uses it.
void FakeBackend::stop_serving() {
  if (!m_server) return;
  {
    std::lock_guard lock(m_mutex);
    // Set under the mutex so that a thread about to sleep cannot check the flag, miss the
    // notification and wait out its full time.
    m_stopping = true;
  }
  m_changed.notify_all();
  m_server->stop();
  // Connections that a client keeps alive would hold httplib's workers for seconds.
  shut_down_connections(m_port, std::nullopt);
  if (m_thread.joinable()) m_thread.join();
  m_server.reset();
  std::lock_guard lock(m_mutex);
  // Cleared after the workers have ended, so that delays work again after serve_again().
  m_stopping = false;
}

bool FakeBackend::serve_again() {
  return m_server != nullptr || listen_on(m_port);
}

std::string FakeBackend::base_url() const {
  return std::string(m_options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

const std::string& FakeBackend::ca_pem() const {
  // The function returns a reference, so the empty result needs storage that outlives the call.
  static const std::string none;
  return m_options.tls ? test_pki().ca_pem : none;
}

void FakeBackend::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(m_mutex);
  // A second handler for the same method and path replaces the first. The path is compared without
  // its query, so one registered with "?" in it is never matched.
  m_handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeBackend::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), [reply](const Recorded&) { return reply; });
}

void FakeBackend::fallback(Handler handler) {
  std::lock_guard lock(m_mutex);
  m_fallback = std::move(handler);
}

std::vector<Recorded> FakeBackend::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

std::vector<Recorded> FakeBackend::requests_to(std::string_view path) const {
  std::vector<Recorded> out;
  for (Recorded& r : requests()) {
    // Moves out of the copy that requests() returned; the backend's own records are untouched.
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

size_t FakeBackend::count(std::string_view method, std::string_view path) const {
  size_t n = 0;
  for (const Recorded& r : requests()) n += (r.method == method && r.path == path) ? 1 : 0;
  return n;
}

bool FakeBackend::wait_for_requests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_mutex);
  // Counts recorded requests, so refused ones do not count, and with recording off a wait for one
  // or more runs to its limit.
  return m_changed.wait_for(lock, limit, [&] { return m_requests.size() >= n; });
}

bool FakeBackend::sleep_for(std::chrono::milliseconds wait) {
  std::unique_lock lock(m_mutex);
  // wait_for gives true when the stop flag ended the wait, hence the negation. Notifications for
  // new requests wake it too, but it goes back to waiting for the rest of the time.
  return !m_changed.wait_for(lock, wait, [&] { return m_stopping; });
}

void FakeBackend::fail(Failure failure) {
  std::lock_guard lock(m_mutex);
  m_failure = std::move(failure);
  // Counting starts afresh here, so requests served before this call do not shift `nth`.
  m_counted = 0;
  m_failed.reset();
  m_refusing = false;
}

bool FakeBackend::failure_reached() const {
  std::lock_guard lock(m_mutex);
  return m_failed.has_value();
}

std::optional<Recorded> FakeBackend::failed_request() const {
  std::lock_guard lock(m_mutex);
  return m_failed;
}

std::optional<Fault> FakeBackend::fault_for(const Recorded& recorded, bool new_connection) {
  // Requests to other paths return before the counter, so they neither advance it nor meet a
  // refusal in progress.
  if (!m_failure || (!m_failure->path.empty() && m_failure->path != recorded.path)) return std::nullopt;
  if (m_refusing) {
    // The HTTP client sends a request once more when a kept-alive connection closes before any
    // answer; only the send on a connection of its own is final.
    if (new_connection) m_failure.reset();
    return Fault::Refuse;
  }
  // The value before the increment is compared: with nth = 2 the requests numbered 0 and 1 pass
  // and the third one fails.
  if (m_counted++ != m_failure->nth) return std::nullopt;
  m_failed = recorded;
  const Fault fault = m_failure->fault;
  // A refusal on a reused connection keeps the failure armed for the resend. With any other fault,
  // or on a new connection, it is used up at once, while m_failed stays for failure_reached().
  m_refusing = fault == Fault::Refuse && !new_connection;
  if (!m_refusing) m_failure.reset();
  return fault;
}

// Runs on httplib's worker threads, several at a time.
void FakeBackend::serve(Recorded recorded, int remote_port, httplib::Response& out) {
  Handler handler;
  std::optional<Fault> fault;
  {
    std::lock_guard lock(m_mutex);
    // insert() reports whether the port was absent, so the first request from a client port counts
    // as a new connection and later ones as reuse.
    const bool new_connection = m_connections.insert(remote_port).second;
    fault = fault_for(recorded, new_connection);
    auto it = m_handlers.find({recorded.method, recorded.path});
    // The handler is copied and called after the lock is released, so it may itself call on() or
    // requests(), and a slow one does not hold up other requests.
    handler = it != m_handlers.end() ? it->second : m_fallback;
    if (m_options.record && fault != Fault::Refuse) m_requests.push_back(recorded);
  }
  m_changed.notify_all();
  Reply reply = fault ? faulted(*fault, handler, recorded) : handled(handler, recorded);
  // The delay comes after the handler has run, so its effects are in place before the client sees
  // an answer.
  if (reply.delay.count() > 0 && !sleep_for(reply.delay)) reply = Reply::json(503, {{"error", "stopping"}});

  switch (reply.kind) {
    case Reply::Kind::Drop:
      shut_down_connections(m_port, remote_port);
      out.status = 500;  // never arrives
      return;
    case Reply::Kind::CutBody: {
      out.status = reply.status;
      for (const auto& [name, value] : reply.headers) out.set_header(name, value);
      // The provider runs after serve() has returned, so it captures its own copy of the body.
      std::string part = reply.body;
      out.set_content_provider(part.size() + 64, reply.content_type,
                               [part](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write(part.data(), part.size());
                                 return false;  // ends the connection before the declared length
                               });
      return;
    }
    case Reply::Kind::Trickle: {
      out.status = reply.status;
      // Rounds up so that the pieces cover the whole body: 10 bytes in 4 pieces gives a size of 3,
      // sent as 3, 3, 3 and 1. Small bodies can take fewer pieces than asked: 10 bytes in 6 gives
      // a size of 2 and 5 parts.
      const size_t piece = (reply.body.size() + reply.pieces - 1) / reply.pieces;
      out.set_content_provider(reply.body.size(), reply.content_type,
                               [this, reply, piece](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (!sleep_for(reply.pause)) return false;
                                 size_t length = std::min(piece, reply.body.size() - offset);
                                 return sink.write(reply.body.data() + offset, length);
                               });
      return;
    }
    case Reply::Kind::Endless: {
      out.status = reply.status;
      for (const auto& [name, value] : reply.headers) out.set_header(name, value);
      // A piece of a JSON array of numbers, as a runaway listing would send.
      auto piece = std::make_shared<const std::string>(std::string(64 * 1024 - 2, '1') + ",[");
      // False ends the connection: when the client has gone, the backend stops, or enough was sent.
      auto more = [this, piece, until = reply.until](size_t offset, httplib::DataSink& sink) {
        {
          // The lock covers the check alone; a write can block on a slow client and must not hold
          // up the rest of the backend.
          std::lock_guard lock(m_mutex);
          if (m_stopping) return false;
        }
        // The limit is checked before a piece, so the last one may pass it: with `until` at 100000
        // and no declared length, pieces start at 0 and 65536, and 131072 bytes go out.
        return offset < until && sink.write(piece->data(), piece->size());
      };
      if (reply.declared_length) {
        out.set_content_provider(
            *reply.declared_length, reply.content_type,
            [more](size_t offset, size_t, httplib::DataSink& sink) { return more(offset, sink); });
      } else {
        out.set_chunked_content_provider(reply.content_type, more);
      }
      return;
    }
    case Reply::Kind::Answer:
      out.status = reply.status;
      for (const auto& [name, value] : reply.headers) out.set_header(name, value);
      if (!reply.in_chunks) {
        out.set_content(reply.body, reply.content_type);
        return;
      }
      out.set_chunked_content_provider(reply.content_type,
                                       [body = reply.body](size_t offset, httplib::DataSink& sink) {
                                         // done() sends the closing chunk, which tells the client
                                         // that the body is complete. An empty body comes here on
                                         // the first call.
                                         if (offset >= body.size()) {
                                           sink.done();
                                           return true;
                                         }
                                         // A body of 150000 bytes goes out as 65536, 65536 and
                                         // 18928.
                                         size_t length = std::min<size_t>(64 * 1024, body.size() - offset);
                                         return sink.write(body.data() + offset, length);
                                       });
      return;
  }
}

}  // namespace test
