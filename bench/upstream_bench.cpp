// A GET through the shared backend client to the fake backend on loopback, against a bare libcurl
// easy GET with a fresh handle each time (a new connection, and for HTTPS a new handshake, per
// call): what one client with a connection pool saves.
#include <curl/curl.h>

#include "ratio.h"
#include "server/upstream.h"
#include "support/fake_backend.h"
#include "support/run_sync.h"

namespace {

using namespace server::upstream;

// Members are destroyed in reverse order, so the client is released before the backend it talks
// to, and the runtime whose executor it was built on goes last.
struct Fixture {
  explicit Fixture(bool tls) : backend({.tls = tls, .record = false}) {
    backend.on("GET", "/me", test::Reply::json(200, {{"id", 1}, {"name", "Colmado La Esquina"}}));
    // The backend's own CA is handed over so that the client can accept its certificate when tls
    // is on.
    client = build_backend_client(runtime.executor(), ClientOptions{ProxySettings{}, backend.ca_pem()});
    url = backend.base_url() + "/me";
  }
  common::Runtime runtime{2, 1};
  test::FakeBackend backend;
  std::shared_ptr<Client> client;
  std::string url;
};

// The first call builds both fixtures, whichever one is asked for. Callers fetch theirs before the
// timed loop, so the setup is not measured, and the client with its open connections lives on from
// one iteration to the next.
Fixture& fixture(bool tls) {
  static Fixture plain(false);
  static Fixture secure(true);
  return tls ? secure : plain;
}

// Both arguments are taken by value, so the coroutine owns them while it is suspended. A failed
// send and a failed body read both give 0, which cannot be mistaken for success because the /me
// answer is never empty.
asio::awaitable<size_t> get_once(std::shared_ptr<Client> client, std::string url) {
  Sent sent = co_await send(new_request(std::move(client), "GET", std::move(url)));
  if (!sent) co_return 0;
  auto body = co_await read_body(*sent);
  co_return body ? body->size() : 0;
}

void shared_client(benchmark::State& state, bool tls) {
  Fixture& f = fixture(tls);
  for (auto _ : state) {
    size_t size = test::run_sync(f.runtime.executor(), get_once(f.client, f.url));
    if (size == 0) state.SkipWithError("the GET failed");
    benchmark::DoNotOptimize(size);
  }
}

// libcurl may call this several times for one body, so it appends. Returning anything but the
// number of bytes received would make the transfer fail.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void fresh_easy_handle(benchmark::State& state, bool tls) {
  Fixture& f = fixture(tls);
  std::string roots = f.backend.ca_pem();
  for (auto _ : state) {
    std::string body;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, f.url.c_str());
    // Keeps libcurl from using signals for its timeouts, as the process also runs the runtime's
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // An empty string turns proxies off, even one named in the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    if (tls) {
      // With NOCOPY libcurl keeps only a pointer to the text, so roots is declared outside the
      // loop and outlives each handle.
      curl_blob blob{roots.data(), roots.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("the GET failed");
    curl_easy_cleanup(easy);
    benchmark::DoNotOptimize(body.size());
  }
}

void BM_SharedClientGet(benchmark::State& state) {
  shared_client(state, false);
}
void BM_FreshEasyHandleGet(benchmark::State& state) {
  fresh_easy_handle(state, false);
}
void BM_SharedClientGetTls(benchmark::State& state) {
  shared_client(state, true);
}
void BM_FreshEasyHandleGetTls(benchmark::State& state) {
  fresh_easy_handle(state, true);
}
// The GET of the shared client runs on the runtime's executor, so the CPU time of the benchmark's
// own thread would miss most of it. Wall time also adds "/real_time" to the names, which the
// ratios in main look up.
BENCHMARK(BM_SharedClientGet)->UseRealTime();
BENCHMARK(BM_FreshEasyHandleGet)->UseRealTime();
BENCHMARK(BM_SharedClientGetTls)->UseRealTime();
BENCHMARK(BM_FreshEasyHandleGetTls)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Runs before the fixtures exist, hence before their threads start.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return bench::main_with_ratios(argc, argv,
                                 {{"shared client GET / fresh easy handle GET (http)",
                                   "BM_SharedClientGet/real_time", "BM_FreshEasyHandleGet/real_time"},
                                  {"shared client GET / fresh easy handle GET (https)",
                                   "BM_SharedClientGetTls/real_time", "BM_FreshEasyHandleGetTls/real_time"}});
}
