// The GTK/WebKit window host in a real display: the private scheme, the window handlers, downloads,
// the geometry store and the run-event rule. The host runs on the test's main thread; a driver
// thread plays the user and ends the run.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/run.h"
#include "desktop.h"
#include "platform/linux/gtk_host.h"
#include "platform/testing/fake_shell.h"
#include "platform/testing/memory_credentials.h"
#include "server/server.h"
#include "support/private_umask.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The requests a page made, and the answers the test gives.
class Pages {
 public:
  using Route = std::function<std::optional<http::Answer>(const http::Request&)>;

  // Routes are matched by path alone, without the query. A second route for a path replaces the
  // first. The lock is needed because pages are set and looked up from different threads.
  void on(std::string path, Route route) {
    std::lock_guard lock(m_mutex);
    m_routes[std::move(path)] = std::move(route);
  }

  // The closure keeps a pointer to this object, so the object must outlive the host's use of the
  // handler. A request is recorded before it is answered. Then there are three outcomes: a path
  // without a route gets a 404, a route's answer is sent from a new thread, and a route that
  // returns nullopt leaves the request waiting for answer_held.
  platform::SchemeHandler handler() {
    return [this](http::Request request, platform::SchemeResponder respond) {
      std::string path(request.path());
      // The route is copied under the lock and called after it is released. The mutex is not
      // recursive, so a route that used this object while the lock was held would block itself.
      Route route;
      {
        std::lock_guard lock(m_mutex);
        m_seen.push_back(request);
        if (auto it = m_routes.find(path); it != m_routes.end()) route = it->second;
      }
      std::optional<http::Answer> answer = route ? route(request) : http::Answer{404, {}, {}};
      if (!answer) {
        std::lock_guard lock(m_mutex);
        // One waiting responder is kept for each path; a later request for the same path takes its
        // place.
        m_held[path] = std::move(respond);  // answered later by the test
        return;
      }
      // Answered from another thread, as the router's tasks do.
      std::thread([respond = std::move(respond), answer = std::move(*answer)]() mutable {
        respond(answer);
      }).detach();
    };
  }

  // Gives the first request recorded for the path, as a copy, because the vector may move its
  // elements when the next request arrives.
  std::optional<http::Request> seen(const std::string& path) {
    std::lock_guard lock(m_mutex);
    for (const http::Request& r : m_seen) {
      if (r.path() == path) return r;
    }
    return std::nullopt;
  }

  // The outcome of the wait is not looked at: the last lookup decides, and gives nullopt when the
  // limit passed without a request.
  std::optional<http::Request> wait_for(const std::string& path, std::chrono::milliseconds limit = 20s) {
    test::wait_until([&] { return seen(path).has_value(); }, limit);
    return seen(path);
  }

  // Answers a request whose route returned nullopt. It first waits for that request to arrive, so
  // the test need not know whether the page has already sent it, and returns false if none came.
  bool answer_held(const std::string& path, http::Answer answer) {
    platform::SchemeResponder respond;
    test::wait_until([&] {
      std::lock_guard lock(m_mutex);
      return m_held.contains(path);
    });
    {
      std::lock_guard lock(m_mutex);
      auto it = m_held.find(path);
      if (it == m_held.end()) return false;
      // The responder is taken out and its entry erased under the lock, but it is called after the
      // lock is released, so whatever the answer sets off can enter this object again. Erasing it
      // also means that each held request is answered once.
      respond = std::move(it->second);
      m_held.erase(it);
    }
    respond(std::move(answer));
    return true;
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, Route> m_routes;
  std::vector<http::Request> m_seen;
  std::map<std::string, platform::SchemeResponder> m_held;
};

http::Answer html(std::string body) {
  http::Answer answer{200, {}, std::move(body)};
  answer.headers.add("Content-Type", "text/html; charset=utf-8");
  return answer;
}

// A request without a query gives an empty string, so a test can compare it directly.
std::string query_of(const http::Request& r) {
  return std::string(r.query().value_or(""));
}

// Collects values that the host's callbacks add while the driver thread waits for them or reads
// them. Every access takes the lock, and values() returns a copy that later additions do not
// change.
template <class T>
class Recorded {
 public:
  void add(T value) {
    std::lock_guard lock(m_mutex);
    m_values.push_back(std::move(value));
  }
  std::vector<T> values() {
    std::lock_guard lock(m_mutex);
    return m_values;
  }
  // The whole history is searched and nothing is removed, so a value added before the call matches
  // at once. Waiting for two values in turn therefore does not prove their order; tests that care
  // compare values().
  bool wait_for(const T& value, std::chrono::milliseconds limit = 20s) {
    return test::wait_until(
        [&] {
          std::lock_guard lock(m_mutex);
          return std::find(m_values.begin(), m_values.end(), value) != m_values.end();
        },
        limit);
  }

 private:
  std::mutex m_mutex;
  std::vector<T> m_values;
};

class GtkHostTest : public testing::Test {
 protected:
  // The first call starts the display and the bus and sets the environment, which has to happen
  // before GTK is first used. Later tests get the same desktop.
  void SetUp() override { test::shared_desktop(); }

  std::shared_ptr<platform::WindowHost> build(std::optional<fs::path> state_file = std::nullopt) {
    static std::atomic<int> counter{0};
    platform::HostSetup setup;
    // The process id keeps parallel test programs apart and the counter keeps hosts within one
    // program apart: process 4242 gets an id ending in 4242n0, then 4242n1. GTK applications that
    // share an id on one bus are treated as instances of the same program, so a repeated id could
    // hand a run over to another host.
    setup.app_id = "test.ventaro.host" + std::to_string(::getpid()) + "n" + std::to_string(counter++);
    setup.window_state_file = state_file;
    setup.remember_window = [](std::string_view label) { return label == "main"; };
    auto host = platform::gtk::build_gtk_host(setup, {"linux_tests"});
    // A failed build marks the test as failed and gives a null pointer. Callers still have to
    // assert on it before going on.
    if (!host) ADD_FAILURE() << host.error().message;
    return host ? *host : nullptr;
  }

  // Runs the host here until the driver, started once setup has run, has ended the run. A run that
  // does not end after the driver is stopped from outside, and fails the test.
  int run(platform::WindowHost& host, platform::RunOptions options, std::function<void()> drive) {
    std::thread driver;
    std::promise<void> ended;
    // The caller's setup is moved out first, because the wrapper assigned next takes its place in
    // the options and calls it. An empty setup counts as success.
    auto setup = std::move(options.setup);
    options.setup = [&]() -> common::Result<void> {
      common::Result<void> result = setup ? setup() : common::Result<void>{};
      // The thread starts from within setup, so the driver does not act before the host has called
      // it. Capturing locals by reference works because run() joins the thread before they go out
      // of scope.
      driver = std::thread([&host, &ended, drive] {
        drive();
        // An ASSERT inside a driver returns only from that lambda, so control still gets here.
        // When the driver has already asked for an exit, as with code 3 in the scheme test, that
        // earlier code is the one expected back.
        host.exit(0);  // a driver that stopped early still ends the run
        if (ended.get_future().wait_for(30s) != std::future_status::ready) {
          ADD_FAILURE() << "the event loop did not end";
          // Quitting the application directly does not go through the host's exit, so a run that
          // ignored exit() can still return and let the test program go on.
          host.run_on_main([] { g_application_quit(g_application_get_default()); });
        }
      });
      return result;
    };
    int code = host.run(std::move(options));
    // This must come before the join: the driver thread waits up to 30 seconds for it and would
    // otherwise report that the loop did not end. The thread is joinable only if setup was
    // reached.
    ended.set_value();
    if (driver.joinable()) driver.join();
    return code;
  }

  // A run whose setup opens one window.
  static platform::RunOptions opening(platform::WindowHost& host, platform::WindowOptions window) {
    // The window options are copied into the closure, handlers included, while the host is held by
    // reference and must outlive the run. An error from opening the window is converted to the
    // general error type and becomes the result of setup.
    return {.setup = [&host, window] { return host.open_window(window).map_error(platform::as_error); },
            .on_run_event = {},
            .on_second_instance = {}};
  }

  // Runs `work` on the host's main thread and waits for its result.
  template <class F>
  static auto on_main(platform::WindowHost& host, F work) -> decltype(work()) {
    // The promise is shared with the posted task, so it still exists if the wait below gives up
    // and the task runs later.
    auto done = std::make_shared<std::promise<decltype(work())>>();
    auto result = done->get_future();
    host.run_on_main([done, work]() mutable {
      // A promise of void takes no value, so work without a result is run first and completion is
      // signalled separately.
      if constexpr (std::is_void_v<decltype(work())>) {
        work();
        done->set_value();
      } else {
        done->set_value(work());
      }
    });
    if (result.wait_for(20s) != std::future_status::ready)
      throw std::runtime_error("the main thread did not answer");
    return result.get();
  }

  // Has to run on the GTK thread, which is why the tests call it inside on_main. Windows without a
  // title are passed over, and null means that none matched. Freeing the list does not free the
  // windows; the returned pointer is borrowed.
  static GtkWindow* toplevel_titled(const std::string& title) {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* it = all; it != nullptr; it = it->next) {
      GtkWindow* w = GTK_WINDOW(it->data);
      const char* t = gtk_window_get_title(w);
      if (t != nullptr && title == t) found = w;
    }
    g_list_free(all);
    return found;
  }

  // Sends a real pointer click at screen coordinates, not window ones. The tool finds the private
  // display through the environment this process inherited from the shared desktop's setup.
  // Waiting for it to exit keeps successive clicks in order.
  static void click(int x, int y) {
    test::Process xdotool = test::Process::start(
        {"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    xdotool.wait_exit(10s);
  }

  // A fixture member outlives the hosts that are local to a test body, as the handler's pointer
  // back to it requires.
  Pages pages;
};

// The page runs a chain in which each fetch starts after the one before: it posts to /echo,
// reports what it received, sends a large body and reports the size the program saw. The driver
// reads both directions from the recorded requests: what the page sent in /echo, and what it got
// back in the queries of /report and /done.
TEST_F(GtkHostTest, SchemeRequestsCarryMethodHeadersAndBodyAndGetTheAnswerBack) {
  auto host = build();
  ASSERT_TRUE(host);
  pages.on("/", [](const http::Request&) {
    return html(R"html(<!doctype html><script>
      const big = 'x'.repeat(1000000);
      fetch('/echo?x=1', {method: 'POST', headers: {'X-Test': 'abc', 'Content-Type': 'application/json'},
                          body: '{"a":1}'})
        .then(r => r.text().then(t => fetch('/report?status=' + r.status + '&answer=' +
              encodeURIComponent(r.headers.get('X-Answer')) + '&type=' + encodeURIComponent(r.headers.get('Content-Type')) +
              '&body=' + encodeURIComponent(t))))
        .then(() => fetch('/big', {method: 'PUT', body: big}))
        .then(r => r.text()).then(t => fetch('/done?' + t));
    </script>)html");
  });
  pages.on("/echo", [](const http::Request& r) {
    http::Answer answer{201, {}, "echo:" + r.body};
    answer.headers.add("Content-Type", "text/plain");
    answer.headers.add("X-Answer", "yes");
    return answer;
  });
  pages.on("/report", [](const http::Request&) { return http::Answer{204, {}, {}}; });
  // The answer is the number of bytes that arrived. The page repeats it as the query of /done, so
  // one million characters sent must come back as 1000000.
  pages.on("/big", [](const http::Request& r) {
    return http::Answer{200, {}, std::to_string(r.body.size())};
  });
  pages.on("/done", [](const http::Request&) { return http::Answer{204, {}, {}}; });
  host->set_scheme_handler(pages.handler());

  int code = run(*host, opening(*host, {.label = "main", .url = "vq://localhost/", .title = "scheme"}), [&] {
    auto echo = pages.wait_for("/echo");
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->method, "POST");
    EXPECT_EQ(echo->uri, "vq://localhost/echo?x=1");
    EXPECT_EQ(echo->body, R"({"a":1})");
    // The page set X-Test and the lookup uses lower case, so this passes only if header names are
    // found whatever their case.
    ASSERT_TRUE(echo->headers.find("x-test"));
    EXPECT_EQ(*echo->headers.find("x-test"), "abc");

    auto report = pages.wait_for("/report");
    ASSERT_TRUE(report);
    // The page encoded each part, so this reads as status 201, X-Answer yes, type text/plain and
    // the body echo:{"a":1}.
    EXPECT_EQ(query_of(*report), "status=201&answer=yes&type=text%2Fplain&body=echo%3A%7B%22a%22%3A1%7D");

    auto done = pages.wait_for("/done");
    ASSERT_TRUE(done);
    EXPECT_EQ(query_of(*done), "1000000") << "a large body arrives whole";
    host->exit(3);
  });
  EXPECT_EQ(code, 3);
}

TEST_F(GtkHostTest, TheRouterAnswersThePageThroughTheProtocolHandler) {
  auto host = build();
  ASSERT_TRUE(host);
  auto runtime = std::make_shared<common::Runtime>(2, 1);
  test::TempDir dir;
  auto shell = std::make_shared<platform::testing::FakeShell>();
  auto app = std::make_shared<app::App>(
      runtime,
      app::Services{host, std::make_shared<platform::testing::MemoryCredentials>(), shell,
                    std::make_shared<platform::testing::RootFolders>(dir.path())},
      "test.ventaro.desktop");
  app->states().manage(std::make_shared<server::Server>(
      runtime->executor(), server::Upstream{"http://127.0.0.1:9", nullptr}, std::nullopt, std::nullopt,
      "http://127.0.0.1:9", [](const std::string&) { return false; }));
  pages.on("/", [](const http::Request&) {
    return html(R"html(<!doctype html><script>
      fetch('/api/desktop/session').then(r => r.text().then(t =>
        fetch('/report?status=' + r.status + '&cache=' + r.headers.get('Cache-Control') + '&body=' + encodeURIComponent(t))))
      .then(() => fetch('/api/desktop/social/cancel', {method: 'POST'}))
      .then(r => fetch('/report2?status=' + r.status));
    </script>)html");
  });
  pages.on("/report", [](const http::Request&) { return http::Answer{204, {}, {}}; });
  pages.on("/report2", [](const http::Request&) { return http::Answer{204, {}, {}}; });
  auto test_pages = pages.handler();
  // The test serves the start page and every path that begins with /report, which takes in
  // /report2; all the rest goes to the program's own router. The app is captured by value, so the
  // handler keeps it alive.
  host->set_scheme_handler([&, app](http::Request request, platform::SchemeResponder respond) {
    std::string path(request.path());
    if (path == "/" || path.starts_with("/report")) return test_pages(std::move(request), std::move(respond));
    app::handle_protocol_request(app, std::move(request), std::move(respond));
  });

  run(*host, opening(*host, {.label = "main", .url = "vq://localhost/", .title = "router"}), [&] {
    auto report = pages.wait_for("/report");
    ASSERT_TRUE(report);
    // Decoded, the body is {"signed_in":false}, the session of a server set up here without anyone
    // signed in. The no-store header shows that the router's headers also reach the page.
    EXPECT_EQ(query_of(*report), "status=200&cache=no-store&body=%7B%22signed_in%22%3Afalse%7D");
    // A POST of the page passes the router's Origin guard.
    auto second = pages.wait_for("/report2");
    ASSERT_TRUE(second);
    EXPECT_EQ(query_of(*second), "status=200");
  });
  // The runtime is stopped only after the event loop has returned, when the page can make no more
  // requests of the router.
  runtime->stop();
}

TEST_F(GtkHostTest, NavigationNewWindowAndPageLoadReachTheHandlers) {
  auto host = build();
  ASSERT_TRUE(host);
  pages.on("/", [](const http::Request&) {
    return html(R"html(<!doctype html><body style="margin:0">
      <a href="vq://localhost/companies/7?tab=2#x" target="_blank"
         style="position:fixed;left:0;top:0;width:50%;height:100%;display:block">link</a>
      <button onclick="window.open('vq://localhost/api/backend/doc?id=1')"
         style="position:fixed;left:50%;top:0;width:50%;height:100%">open</button>
      <script>fetch('/next').then(r => r.text()).then(u => { location.href = u; fetch('/after'); });</script>)html");
  });
  // Returning nullopt holds the page's request open. Its script leaves for the outside address
  // only once this is answered, so the driver can finish both clicks on an undisturbed page.
  pages.on("/next", [](const http::Request&) { return std::nullopt; });
  pages.on("/after", [](const http::Request&) { return http::Answer{204, {}, {}}; });
  host->set_scheme_handler(pages.handler());

  Recorded<std::string> navigations;
  Recorded<std::string> new_windows;
  Recorded<std::string> loads;
  platform::WindowOptions options{
      .label = "main", .url = "vq://localhost/", .title = "handlers", .width = 800, .height = 400};
  // Each address is recorded before the decision, so refused ones are listed too. Only the private
  // scheme is let through.
  options.on_navigation = [&](const std::string&, const std::string& url) {
    navigations.add(url);
    return url.starts_with("vq:");
  };
  options.on_new_window = [&](const std::string& label, const std::string& url) {
    new_windows.add(label + " " + url);
  };
  options.on_page_load = [&](const std::string& label, platform::PageLoad load) {
    loads.add(label + (load == platform::PageLoad::Started ? " started" : " finished"));
  };

  run(*host, opening(*host, options), [&] {
    EXPECT_TRUE(navigations.wait_for("vq://localhost/"));
    EXPECT_TRUE(loads.wait_for("main finished"));
    EXPECT_EQ(loads.values().front(), "main started");

    // The page is 800 wide, with the link on its left half and the button on its right. With the
    // window at the screen's left edge, x = 200 falls on the link and x = 600 on the button, which
    // covers both a link with a blank target and window.open.
    click(200, 200);
    EXPECT_TRUE(new_windows.wait_for("main vq://localhost/companies/7?tab=2#x"));
    click(600, 200);
    EXPECT_TRUE(new_windows.wait_for("main vq://localhost/api/backend/doc?id=1"));

    // This releases the held request. The script then sets the outside address and at once fetches
    // /after, which can arrive only if the page is still alive.
    ASSERT_TRUE(pages.answer_held("/next", http::Answer{200, {}, "https://example.invalid/outside"}));
    EXPECT_TRUE(navigations.wait_for("https://example.invalid/outside"));
    EXPECT_TRUE(pages.wait_for("/after")) << "the refused navigation left the page running";
    EXPECT_EQ(host->window_labels(), std::vector<std::string>{"main"}) << "the webview opened no window";
  });
}

struct DownloadCase {
  std::string name;
  std::string page;  // starts the download when loaded
  std::string url;
  std::string proposed;  // the file name the webview proposes
  std::string content;
};

// The test framework calls this to print a parameter in its messages; without it, the struct would
// be shown as raw bytes.
void PrintTo(const DownloadCase& c, std::ostream* os) {
  *os << c.name;
}

// Names are taken by position, because test names may not contain dots and two cases share the
// name factura.pdf. The order must match the list of cases below, and a fourth case without a name
// here makes at() throw.
std::string download_case_name(const testing::TestParamInfo<DownloadCase>& info) {
  static const std::array<const char*, 3> names{"GeneratedFile", "LinkToTheProgramsFile", "AttachmentAnswer"};
  return names.at(info.index);
}

class HostDownload : public GtkHostTest, public testing::WithParamInterface<DownloadCase> {};

TEST_P(HostDownload, GoesWhereTheHandlerSays) {
  const DownloadCase& c = GetParam();
  // The program's umask, with which the webview's processes start.
  test::PrivateUmask private_files(022);
  auto host = build();
  ASSERT_TRUE(host);
  test::TempDir dir;
  pages.on("/", [&](const http::Request&) { return html(c.page); });
  pages.on("/file.pdf", [](const http::Request&) {
    http::Answer answer{200, {}, "%PDF-1.4"};
    answer.headers.add("Content-Type", "application/pdf");
    answer.headers.add("Content-Disposition", "attachment; filename=\"factura.pdf\"");
    return answer;
  });
  host->set_scheme_handler(pages.handler());

  std::mutex mutex;
  std::vector<platform::DownloadEvent> events;
  platform::WindowOptions options{.label = "main", .url = "vq://localhost/", .title = "download"};
  options.on_navigation = [](const std::string&, const std::string&) { return true; };
  options.on_download = [&](const std::string&, platform::DownloadEvent& event) {
    {
      std::lock_guard lock(mutex);
      // The event is copied before its path is changed below, so the first recorded entry keeps
      // the name the webview proposed, and the check on it stays meaningful.
      events.push_back(event);
    }
    if (event.kind == platform::DownloadEvent::Kind::Requested) {
      // Reserved with the mode of a user's file, as the program's handler does.
      event.path = dir.path() / ("chosen-" + c.name);
      std::ofstream(*event.path).close();
      fs::permissions(*event.path, fs::perms(0644));
    }
    return true;
  };
  auto count = [&] {
    std::lock_guard lock(mutex);
    return events.size();
  };

  // The run lasts until both events are in, the request and its end. After it returns the handler
  // is no longer called, so the checks below read the vector without the lock.
  run(*host, opening(*host, options),
      [&] { EXPECT_TRUE(test::wait_until([&] { return count() >= 2; }, 20s)); });

  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, platform::DownloadEvent::Kind::Requested);
  EXPECT_EQ(events[0].path, fs::path(c.proposed));
  EXPECT_EQ(events[0].url, c.url);
  EXPECT_EQ(events[1].kind, platform::DownloadEvent::Kind::Finished);
  EXPECT_TRUE(events[1].success);
  EXPECT_EQ(events[1].path, dir.path() / ("chosen-" + c.name));
  // The file was created with mode 0644 before the download wrote to it. Any other mode here means
  // that it was replaced or its permissions changed on the way.
  EXPECT_EQ(fs::status(*events[1].path).permissions(), fs::perms(0644)) << "the download became private";
  std::ifstream in(dir.path() / ("chosen-" + c.name));
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), c.content);
}

// The three cases differ in where the name comes from: the download attribute of a data address,
// the last part of the address for a link to the program's own file, and the Content-Disposition
// header on a plain navigation. In the first, a%2Cb%0A1%2C2%0A decodes to two lines, a,b and 1,2.
INSTANTIATE_TEST_SUITE_P(
    Kinds, HostDownload,
    testing::Values(
        DownloadCase{
            "informe.csv",
            R"html(<!doctype html><a id="l" download="informe.csv" href="data:text/csv,a%2Cb%0A1%2C2%0A">x</a>
                            <script>document.getElementById('l').click();</script>)html",
            "data:text/csv,a%2Cb%0A1%2C2%0A", "informe.csv", "a,b\n1,2\n"},
        DownloadCase{"factura.pdf",
                     R"html(<!doctype html><a id="l" download="factura.pdf" href="/file.pdf">x</a>
                            <script>document.getElementById('l').click();</script>)html",
                     // The program's own files are fetched by the host, which does not see the link's name.
                     "vq://localhost/file.pdf", "file.pdf", "%PDF-1.4"},
        DownloadCase{"factura.pdf", R"html(<!doctype html><script>location.href = '/file.pdf';</script>)html",
                     "vq://localhost/file.pdf", "factura.pdf", "%PDF-1.4"}),
    download_case_name);

// Parsing does not throw: a missing or malformed file gives a discarded value, so callers check
// is_object() before they read members.
nlohmann::json read_json(const fs::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in, nullptr, false);
}

TEST_F(GtkHostTest, TheGeometryOfMainIsRememberedAndRestored) {
  test::TempDir dir;
  fs::path state = dir.path() / "app" / ".window-state.json";
  {
    // The inner scope lets go of the first host before the file is read and a second host is built
    // on it.
    auto host = build(state);
    ASSERT_TRUE(host);
    int code =
        run(*host,
            {.setup = [&]() -> common::Result<void> {
               if (auto page = host->open_window({.label = "page-1", .url = "about:blank", .title = "page"});
                   !page) {
                 return page.map_error(platform::as_error);
               }
               return host
                   ->open_window(
                       {.label = "main", .url = "about:blank", .title = "main", .width = 900, .height = 600})
                   .map_error(platform::as_error);
             },
             .on_run_event = {},
             .on_second_instance = {}},
            [&] {
              ASSERT_TRUE(test::wait_until([&] { return host->is_visible("main"); }));
              // With page-1 gone, main is the last window, so closing it ends the loop. Having
              // existed, page-1 must still be absent from the saved file.
              ASSERT_TRUE(host->destroy("page-1"));
              // The user closes the last window: the loop ends with 0.
              on_main(*host, [] { gtk_window_close(toplevel_titled("main")); });
            });
    EXPECT_EQ(code, 0);
  }
  nlohmann::json saved = read_json(state);
  ASSERT_TRUE(saved.is_object()) << "no state file";
  EXPECT_FALSE(saved.contains("page-1"));
  ASSERT_TRUE(saved.contains("main"));
  EXPECT_EQ(saved["main"]["width"], 900);
  EXPECT_EQ(saved["main"]["height"], 600);
  EXPECT_EQ(saved["main"]["maximized"], false);
  EXPECT_EQ(saved["main"]["visible"], true);
  EXPECT_EQ(saved["main"]["decorated"], true);
  EXPECT_EQ(saved["main"]["fullscreen"], false);
  std::vector<std::string> members;
  for (auto it = saved["main"].begin(); it != saved["main"].end(); ++it) members.push_back(it.key());
  std::sort(members.begin(), members.end());
  // The full list of members is compared, so adding, dropping or renaming one in the saved state
  // fails here.
  EXPECT_EQ(members, (std::vector<std::string>{"decorated", "fullscreen", "height", "maximized", "prev_x",
                                               "prev_y", "visible", "width", "x", "y"}));

  // These values differ from the 900 by 600 of the first run, and the second run asks for no size
  // of its own, so finding them again means that they came from the file.
  saved["main"]["width"] = 1100;
  saved["main"]["height"] = 750;
  saved["main"]["x"] = saved["main"]["prev_x"] = 40;
  saved["main"]["y"] = saved["main"]["prev_y"] = 30;
  std::ofstream(state) << saved.dump();

  auto host = build(state);
  ASSERT_TRUE(host);
  std::array<int, 4> geometry{};
  run(*host, opening(*host, {.label = "main", .url = "about:blank", .title = "main"}), [&] {
    ASSERT_TRUE(test::wait_until([&] { return host->is_visible("main"); }));
    // The window is measured on the main thread while it still exists; the result is compared
    // after the run, as width, height, x and y.
    geometry = on_main(*host, [] {
      std::array<int, 4> g{};
      GtkWindow* w = toplevel_titled("main");
      gtk_window_get_size(w, &g[0], &g[1]);
      gtk_window_get_position(w, &g[2], &g[3]);
      return g;
    });
  });
  EXPECT_EQ(geometry, (std::array<int, 4>{1100, 750, 40, 30}));
}

TEST_F(GtkHostTest, ClosingTheLastWindowAsksTheRunEventAndAnExitCodeAlwaysEnds) {
  auto host = build();
  ASSERT_TRUE(host);
  std::atomic<bool> gate{true};
  Recorded<std::string> events;
  int code =
      run(*host,
          {.setup =
               [&] {
                 return host->open_window({.label = "updater", .url = "about:blank", .title = "gated"})
                     .map_error(platform::as_error);
               },
           .on_run_event =
               [&](const platform::RunEvent& e) {
                 events.add(e.exit_code ? "exit " + std::to_string(*e.exit_code) : "last window closed");
                 // Returning true keeps the program running. That happens only for an event
                 // without an exit code, so closing the last window is refused while exit(1) goes
                 // through.
                 return !e.exit_code && gate.load();
               },
           .on_second_instance = {}},
          [&] {
            ASSERT_TRUE(test::wait_until([&] { return host->is_visible("updater"); }));
            on_main(*host, [] { gtk_window_close(toplevel_titled("gated")); });
            ASSERT_TRUE(events.wait_for("last window closed"));
            // Still running, with no window.
            EXPECT_TRUE(host->window_labels().empty());
            EXPECT_TRUE(host->open_window({.label = "main", .url = "about:blank", .title = "main"}));
            host->exit(1);
          });
  EXPECT_EQ(code, 1);
  // The list is exact: run() calls exit(0) after the driver, yet no event for it may appear, nor a
  // second one for the window that was open when the program ended.
  EXPECT_EQ(events.values(), (std::vector<std::string>{"last window closed", "exit 1"}));
}

TEST_F(GtkHostTest, WithoutItsOwnFoldersTheWebViewIsNotBuilt) {
  platform::HostSetup setup;
  setup.app_id = "test.ventaro.host" + std::to_string(::getpid()) + "folders";
  // Stands in for a folder that cannot be created. The build has to fail with this very message
  // instead of falling back to default folders, and no window or run is needed to see it.
  setup.web_storage = []() -> common::Result<platform::WebStorage> {
    return common::fail("mkdir /x/webkit: Permission denied");
  };
  auto host = platform::gtk::build_gtk_host(setup, {"linux_tests"});
  ASSERT_FALSE(host) << "built on WebKit's own folders";
  EXPECT_EQ(host.error().message, "mkdir /x/webkit: Permission denied");
}

TEST_F(GtkHostTest, AnEndSignalIsAnExitWithCodeZeroThatSavesTheGeometry) {
  test::TempDir dir;
  fs::path state = dir.path() / ".window-state.json";
  auto host = build(state);
  ASSERT_TRUE(host);
  Recorded<std::string> events;
  int code =
      run(*host,
          {.setup =
               [&] {
                 return host
                     ->open_window({.label = "main",
                                    .url = "about:blank",
                                    .title = "signalled",
                                    .width = 900,
                                    .height = 600})
                     .map_error(platform::as_error);
               },
           // As the start-up gate: an exit without a code is refused.
           .on_run_event =
               [&](const platform::RunEvent& e) {
                 events.add(e.exit_code ? "exit " + std::to_string(*e.exit_code) : "last window closed");
                 // Every event without a code is refused. If the signal were treated like closing
                 // the last window, the run would go on, so its end shows that the signal arrived
                 // as an exit carrying code 0.
                 return !e.exit_code;
               },
           .on_second_instance = {}},
          [&] {
            ASSERT_TRUE(test::wait_until([&] { return host->is_visible("main"); }));
            // The window is resized away from the 900 by 600 it was opened with, so the saved 1000
            // by 700 can only be the geometry at the time of the signal.
            on_main(*host, [] { gtk_window_resize(toplevel_titled("signalled"), 1000, 700); });
            // A resize request takes effect later, so the size is polled until it has changed;
            // signalling earlier could save the old one.
            ASSERT_TRUE(test::wait_until([&] {
              return on_main(*host, [] {
                std::array<int, 2> size{};
                gtk_window_get_size(toplevel_titled("signalled"), &size[0], &size[1]);
                return size == std::array<int, 2>{1000, 700};
              });
            }));
            ::kill(::getpid(), SIGTERM);
            ASSERT_TRUE(events.wait_for("exit 0"));
          });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(events.values(), std::vector<std::string>{"exit 0"});
  nlohmann::json saved = read_json(state);
  ASSERT_TRUE(saved.is_object()) << "no state file";
  EXPECT_EQ(saved["main"]["width"], 1000);
  EXPECT_EQ(saved["main"]["height"], 700);
}

TEST_F(GtkHostTest, WindowOperationsFromAnotherThread) {
  using Kind = platform::HostError::Kind;
  auto host = build();
  ASSERT_TRUE(host);
  // The run starts with no window at all and has to stay alive until the driver opens one.
  // Everything in this driver is called off the main thread, and the results are checked straight
  // after each call, with no waiting, so a call must have taken effect when it returns.
  run(*host, {.setup = {}, .on_run_event = {}, .on_second_instance = {}}, [&] {
    ASSERT_TRUE(host->open_window({.label = "main", .url = "about:blank", .title = "ops", .visible = false}));
    EXPECT_EQ(host->open_window({.label = "main", .url = "about:blank"}).error().kind, Kind::Duplicate);
    EXPECT_FALSE(host->is_visible("main"));
    EXPECT_TRUE(host->focus("main"));
    EXPECT_FALSE(host->is_visible("main")) << "focusing a hidden window showed it";
    EXPECT_TRUE(host->show("main"));
    EXPECT_TRUE(host->is_visible("main"));
    EXPECT_TRUE(host->unminimize("main"));
    EXPECT_TRUE(host->set_icon("main", platform::Icon{1, 1, {255, 0, 0, 255}}));
    // An icon needs four bytes for each pixel: 1 x 1 takes the 4 given above, while 2 x 2 would
    // need 16 and gets only 4, so it is refused.
    EXPECT_EQ(host->set_icon("main", platform::Icon{2, 2, {255, 0, 0, 255}}).error().kind,
              Kind::InvalidArgument);
    EXPECT_TRUE(host->hide("main"));
    EXPECT_FALSE(host->is_visible("main"));
    EXPECT_EQ(host->show("nobody").error().kind, Kind::NotFound);
    EXPECT_TRUE(host->destroy("main"));
    EXPECT_FALSE(host->has_window("main"));
  });
}

TEST_F(GtkHostTest, ASmallUndecoratedWindowTakesItsSizeAndSettings) {
  auto host = build();
  ASSERT_TRUE(host);
  // The starting values are the opposite of what is expected, or impossible, so a field that was
  // never filled in fails its check.
  struct Seen {
    int width = 0;
    int height = 0;
    bool decorated = true;
    bool resizable = true;
    bool skips_taskbar = false;
    bool rgba = false;
    int x = -1;
    int y = -1;
  } seen;
  platform::WindowOptions small{.label = "updater",
                                .url = "about:blank",
                                .title = "small",
                                .width = 272,
                                .height = 282,
                                .resizable = false,
                                .minimizable = false,
                                .maximizable = false,
                                .transparent = true,
                                .decorations = false,
                                .skip_taskbar = true,
                                .shadow = false,
                                .center = true};
  run(*host, opening(*host, small), [&] {
    ASSERT_TRUE(test::wait_until([&] { return host->is_visible("updater"); }));
    seen = on_main(*host, [] {
      Seen s;
      GtkWindow* w = toplevel_titled("small");
      gtk_window_get_size(w, &s.width, &s.height);
      s.decorated = gtk_window_get_decorated(w);
      s.resizable = gtk_window_get_resizable(w);
      s.skips_taskbar = gtk_window_get_skip_taskbar_hint(w);
      gtk_window_get_position(w, &s.x, &s.y);
      // The window's visual is compared with the screen's one that has an alpha channel, since a
      // window on any other visual could not show transparency.
      s.rgba = gtk_widget_get_visual(GTK_WIDGET(w)) ==
               gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(w)));
      return s;
    });
  });
  EXPECT_EQ(seen.width, 272);
  EXPECT_EQ(seen.height, 282);
  EXPECT_FALSE(seen.decorated);
  EXPECT_FALSE(seen.resizable);
  EXPECT_TRUE(seen.skips_taskbar);
  EXPECT_TRUE(seen.rgba) << "a transparent window draws on a visual with alpha";
  // Centred on the primary monitor, the virtual display's only one (1600 x 1000).
  EXPECT_EQ(seen.x, (1600 - 272) / 2);
  EXPECT_EQ(seen.y, (1000 - 282) / 2);
}

TEST_F(GtkHostTest, AWindowWhoseWebProcessEndsLoadsItsPageAgainUntilItKeepsEnding) {
  auto host = build();
  ASSERT_TRUE(host);
  // Counts the times the program served the page, while the other counter counts finished loads.
  // Keeping both apart shows that a reload really asked the program again and did not come from a
  // cache.
  std::atomic<int> served{0};
  pages.on("/companies/7", [&](const http::Request&) {
    ++served;
    return html("<!doctype html><p>caja</p>");
  });
  host->set_scheme_handler(pages.handler());
  std::atomic<int> loaded{0};
  platform::WindowOptions options{
      .label = "main", .url = "vq://localhost/companies/7", .title = "crashing", .width = 600, .height = 400};
  options.on_page_load = [&](const std::string&, platform::PageLoad load) {
    if (load == platform::PageLoad::Finished) ++loaded;
  };
  // Ends the web process on purpose, from the main thread. It relies on the web view being the
  // window's direct child.
  auto end_web_process = [&] {
    on_main(*host, [] {
      GtkWidget* view = gtk_bin_get_child(GTK_BIN(toplevel_titled("crashing")));
      webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view));
    });
  };
  std::string shown;
  run(*host, opening(*host, options), [&] {
    ASSERT_TRUE(test::wait_until([&] { return loaded == 1; }));
    // Twice the page comes back, from the program, at the address it showed.
    for (int ended = 1; ended <= 2; ++ended) {
      end_web_process();
      // The first load makes both counters 1, so after the first end they must reach 2 and after
      // the second 3.
      EXPECT_TRUE(test::wait_until([&] { return loaded == ended + 1; })) << "after end " << ended;
      EXPECT_EQ(served, ended + 1);
    }
    // The address is read before the third end, while the page is still loaded, and compared once
    // the run is over.
    shown = on_main(*host, [] {
      GtkWidget* view = gtk_bin_get_child(GTK_BIN(toplevel_titled("crashing")));
      return std::string(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view)));
    });
    // A third end within the minute: the window is left as it is.
    end_web_process();
    // That nothing happens cannot be waited for, so the test gives a reload three seconds to
    // appear. Both counters must still be 3, and the window must still be there.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(loaded, 3);
    EXPECT_EQ(served, 3);
    EXPECT_TRUE(host->has_window("main"));
  });
  EXPECT_EQ(shown, "vq://localhost/companies/7");
}

TEST_F(GtkHostTest, PrintingOpensThePrintDialogForTheWindow) {
  auto host = build();
  ASSERT_TRUE(host);
  run(*host, opening(*host, {.label = "print-1", .url = "about:blank", .title = "print me"}), [&] {
    ASSERT_TRUE(test::wait_until([&] { return host->is_visible("print-1"); }));
    ASSERT_TRUE(host->print("print-1"));
    // Each poll goes through the main thread, because GTK's window list may be read only there.
    // Any visible dialog counts, and this test opens no other.
    auto dialog_shown = [&] {
      return on_main(*host, [] {
        GList* all = gtk_window_list_toplevels();
        bool found = false;
        for (GList* it = all; it != nullptr; it = it->next) {
          if (GTK_IS_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) found = true;
        }
        g_list_free(all);
        return found;
      });
    };
    EXPECT_TRUE(test::wait_until(dialog_shown, 20s));
    // Cancelling plays the user dismissing the dialog, so nothing is printed and no dialog is left
    // open when the run is ended.
    on_main(*host, [] {
      GList* all = gtk_window_list_toplevels();
      for (GList* it = all; it != nullptr; it = it->next) {
        if (GTK_IS_DIALOG(it->data)) gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_CANCEL);
      }
      g_list_free(all);
    });
  });
}

}  // namespace
