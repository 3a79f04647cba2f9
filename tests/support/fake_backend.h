#pragma once
// A scriptable stand-in for the service's backend: an HTTP (or HTTPS) server on 127.0.0.1 whose
// answers a test sets per method and path, and which records every request it receives.
//
//   test::FakeBackend backend;                                   // plain HTTP on a free port
//   backend.on("POST", "/auth/login", test::Reply::json(200, {{"access_token", "a"}, {"refresh_token",
//   "r"}})); backend.on("GET", "/me", [](const test::Recorded& r) {       // a handler sees the request
//     return test::Reply::json(r.header("authorization") ? 200 : 401, {});
//   });
//   backend.on("GET", "/slow", test::Reply::json(200, {}).after(std::chrono::seconds(2)));
//   backend.on("GET", "/gone", test::Reply::drop());             // closes without answering
//   backend.on("GET", "/cut", test::Reply::cut_body(200, "{\"par")); // status, then half a body
//   backend.on("GET", "/drip", test::Reply::trickle(200, body, 10, 100ms)); // a slow line, still moving
//   test::FakeBackend slow({.read_rate = 1 << 20});              // takes bodies in at 1 MiB/s
//   TestApp app({.backend_base = backend.base_url()});
//   ... drive the router ...
//   EXPECT_EQ(backend.count("POST", "/auth/login"), 1u);
//   EXPECT_EQ(backend.requests_to("/auth/login")[0].body, R"({"email":"a@b.c","password":"pw"})");
//
//   test::FakeBackend tls({.tls = true});                        // HTTPS with a throwaway CA
//   TestApp app({.backend_base = tls.base_url(), .extra_roots_pem = tls.ca_pem()});
//
// Paths without a handler go to the fallback handler when one is set, else answer 404
// {"error":"no handler"}. Delayed handlers wake up when the backend stops, so a test never waits on
// them at its end.
//
//   backend.stop_serving();   // the port refuses connections, as a backend that went away
//   backend.serve_again();    // the same port answers again, with the same handlers and records
//
// A failure walk fails the Nth request and is run again with n = 0, 1, 2 ... until the failure is
// not reached, so that every request of a road has failed once in each manner:
//
//   backend.fail({.fault = test::Fault::CommitThenDrop, .nth = n});
//   ... the road ...
//   if (!backend.failure_reached()) break;     // the road has fewer requests than n + 1
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/http.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace test {

// One request as the backend received it.
struct Recorded {
  std::string method;
  std::string path;   // the target before "?", as sent
  std::string query;  // the target after "?", as sent
  bool has_query = false;
  http::Headers headers;
  std::string body;
  int remote_port = 0;  // the client's side of the connection: equal ports, one reused connection

  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  enum class Kind { Answer, Drop, CutBody, Trickle, Endless };

  static Reply json(int status, const nlohmann::json& body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  // Closes the connection without sending anything.
  static Reply drop();
  // Sends the status and headers with a Content-Length longer than `part`, then `part`, then closes.
  static Reply cut_body(int status, std::string part);
  // Sends the status and headers at once, then the body in `pieces` parts of about equal size, with
  // `pause` before each part.
  static Reply trickle(int status, std::string body, size_t pieces, std::chrono::milliseconds pause);

  // Sends the status and headers, then 64 KiB pieces until the client stops reading or `until` bytes
  // went out, and closes without ending the body: chunked, or after a Content-Length of
  // `declared_length` when one is given.
  static Reply endless(int status, std::optional<uint64_t> declared_length = std::nullopt,
                       uint64_t until = uint64_t{1} << 30);

  // The same reply, sent after waiting.
  Reply after(std::chrono::milliseconds wait) const;
  Reply with_header(std::string name, std::string value) const;
  // The same answer with its body sent in chunks, so that no Content-Length tells its size.
  Reply chunked() const;

  Kind kind = Kind::Answer;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  size_t pieces = 1;                        // trickle
  std::chrono::milliseconds pause{0};       // trickle
  bool in_chunks = false;                   // answer
  std::optional<uint64_t> declared_length;  // endless
  uint64_t until = 0;                       // endless
};

using Handler = std::function<Reply(const Recorded&)>;

// The manners in which a backend fails one request.
enum class Fault {
  // Reads the request and closes the connection without answering; nothing is applied.
  Drop,
  // Applies the request and sends its answer's status and headers with a Content-Length, but only
  // part of its body, then closes.
  CutBody,
  // Answers 503 without applying the request.
  ServerError,
  // Closes the connection before the request is taken: it is neither recorded nor applied. A
  // request on a kept-alive connection, which the HTTP client then sends again on a new one, is
  // refused there too, so the client sees what a refused connection gives it.
  Refuse,
  // Applies the request, then closes the connection without answering: the answer is lost.
  CommitThenDrop,
};

struct Failure {
  Fault fault = Fault::Drop;
  // The request that fails, counted from 0 among those to `path` (all requests when it is empty)
  // from the moment the failure is set.
  size_t nth = 0;
  std::string path;
};

struct FakeBackendOptions {
  bool tls = false;
  // Off for benchmarks, which send more requests than are worth keeping.
  bool record = true;
  // Connections served at once: a kept-alive connection holds its thread until it closes, and a
  // connection beyond these waits for one to close.
  unsigned threads = 32;
  uint16_t port = 0;  // 0: a free port
  // False: every connection carries one request and closes after its answer, so that the client
  // never sends a request again on a new connection after a kept-alive one broke.
  bool keep_alive = true;
  // Bytes per second at which request bodies are taken in, through a small receive buffer, as by a
  // backend behind a slow line; 0: as fast as they come. Handlers run once the body is in.
  size_t read_rate = 0;
};

class FakeBackend {
 public:
  explicit FakeBackend(FakeBackendOptions options = {});
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", without a trailing "/".
  std::string base_url() const;
  uint16_t port() const { return m_port; }
  // The CA that signed the server's certificate (TLS only); its certificate names 127.0.0.1 only.
  const std::string& ca_pem() const;

  void on(std::string method, std::string path, Handler handler);
  void on(std::string method, std::string path, Reply reply);
  // Answers every request that no handler of its method and path takes.
  void fallback(Handler handler);

  // Closes the listener and every connection; requests meanwhile find nothing on the port.
  void stop_serving();
  // Listens on the same port again; false when the port could not be bound.
  bool serve_again();

  // Fails one request as `failure` says, in place of any failure set before; the others are
  // served as usual.
  void fail(Failure failure);
  // Whether the failing request has arrived; once it has, the failure is used up.
  bool failure_reached() const;
  // The request that failed, once it arrived.
  std::optional<Recorded> failed_request() const;

  std::vector<Recorded> requests() const;
  std::vector<Recorded> requests_to(std::string_view path) const;
  size_t count(std::string_view method, std::string_view path) const;
  // Waits until at least `n` requests arrived; false when the time ran out.
  bool wait_for_requests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  // Makes the server and binds it to `port` (0: a free one); false when binding failed.
  bool listen_on(uint16_t port);
  void serve(Recorded recorded, int remote_port, httplib::Response& response);
  // Routes the methods with bodies through a reader that takes them in at options.read_rate.
  void take_bodies_slowly(const std::function<void(const httplib::Request&, httplib::Response&)>& record);
  // False when the backend is stopping.
  bool sleep_for(std::chrono::milliseconds wait);
  // The fault of this request, when it is the one that fails; the caller holds m_mutex.
  std::optional<Fault> fault_for(const Recorded& recorded, bool new_connection);

  FakeBackendOptions m_options;
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  uint16_t m_port = 0;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  bool m_stopping = false;
  std::map<std::pair<std::string, std::string>, Handler> m_handlers;
  Handler m_fallback;
  std::vector<Recorded> m_requests;
  // The client ports of the connections that carried a request: a port not among them is a new
  // connection.
  std::set<int> m_connections;
  std::optional<Failure> m_failure;
  size_t m_counted = 0;              // requests counted towards the failure
  std::optional<Recorded> m_failed;  // the request the failure met
  bool m_refusing = false;           // a refused request's resend is refused as well
};

}  // namespace test
