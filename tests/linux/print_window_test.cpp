// A print window on the real GTK and WebKitGTK host under a private X server: it fetches its page
// through the private scheme and, once loaded, opens WebKit's print dialog.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <poll.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "app/run.h"
#include "app/windows/prints.h"
#include "linux/child_process.h"
#include "platform/linux/gtk_host.h"
#include "server/server.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* XVFB_BINARY = "/usr/bin/Xvfb";

// An X server of its own for the test's lifetime; it names its display on a pipe once ready.
class PrivateDisplay {
 public:
  // With -displayfd, Xvfb picks a free display number itself and writes it to descriptor 3,
  // followed by a newline. On any failure or timeout m_display stays empty, which is what the test
  // checks.
  PrivateDisplay() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    m_pid = test::spawn({XVFB_BINARY, "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                        m_dir.path() / "xvfb.log", fds[1]);
    ::close(fds[1]);
    // The parent's copy of the write end is closed by now, so a server that dies early gives end
    // of file and ends the loop without waiting out the 15 seconds.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
      // The short poll lets the loop look at the deadline again every 100 ms while the server is
      // silent.
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      if (::read(fds[0], &c, 1) != 1) break;
      // Only the newline proves the number is whole: "99" and a newline become ":99", while digits
      // cut off before it are dropped.
      if (c == '\n') {
        m_display = ":" + number;
        break;
      }
      number.push_back(c);
    }
    ::close(fds[0]);
  }
  ~PrivateDisplay() {
    // m_pid is -1 when nothing was started, and kill() with -1 would signal every process the user
    // may signal.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    test::wait_for(m_pid, std::chrono::seconds(10));
  }
  const std::string& display() const { return m_display; }
  std::string log() const { return test::read_text(m_dir.path() / "xvfb.log"); }

 private:
  test::TempDir m_dir;
  pid_t m_pid = -1;
  std::string m_display;
};

// Looks for WebKit's print dialog among the windows, cancels it when found, and ends the run;
// gives up after about 30 s.
struct DialogWatch {
  std::shared_ptr<platform::WindowHost> host;
  int ticks = 0;
  std::optional<std::string> title;

  // Runs on the GTK main loop as a timeout callback, so it may touch widgets directly. The dialog
  // is recognised by its type name.
  static gboolean look(gpointer data) {
    auto* watch = static_cast<DialogWatch*>(data);
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      GtkWidget* widget = GTK_WIDGET(item->data);
      if (std::strcmp(G_OBJECT_TYPE_NAME(widget), "GtkPrintUnixDialog") == 0 &&
          gtk_widget_get_visible(widget)) {
        const char* title = gtk_window_get_title(GTK_WINDOW(widget));
        // An untitled dialog is stored as an empty string, so that title having a value still
        // means one was found.
        watch->title = title ? title : "";
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
      }
    }
    // Frees only the list's cells; the windows in it belong to GTK.
    g_list_free(windows);
    // Ticks count only while no dialog has been found. The 301st look gives up, about 30 s at 100
    // ms each. Both outcomes exit with 0, so title alone tells them apart.
    if (watch->title || ++watch->ticks > 300) {
      watch->host->exit(0);
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }
};

TEST(PrintWindow, LoadsItsPageAndOpensThePrintDialog) {
  if (::access(XVFB_BINARY, X_OK) != 0)
    GTEST_SKIP() << "Xvfb is not installed (Debian's xvfb package has it)";
  PrivateDisplay x;
  ASSERT_FALSE(x.display().empty()) << "the private X server did not start:\n" << x.log();
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("GDK_BACKEND", "x11", 1);

  platform::HostSetup setup;
  setup.app_id = "test.ventaro.printwindow";
  // GTK reads DISPLAY and GDK_BACKEND when it opens its display, so both are set before the host
  // is built.
  auto host = platform::gtk::build_gtk_host(setup, {"print_window_test"});
  ASSERT_TRUE(host) << host.error().message;
  auto runtime = std::make_shared<common::Runtime>(2, 2);
  auto app = std::make_shared<app::App>(runtime, app::Services{.host = *host}, "test.ventaro.printwindow");
  app->states().manage(std::make_shared<server::Server>(
      runtime->executor(), server::Upstream{"http://127.0.0.1:9", nullptr}, std::nullopt, std::nullopt,
      "http://127.0.0.1:9", [](const std::string&) { return false; }));

  std::mutex mutex;
  std::vector<std::pair<std::string, int>> answered;  // URI, status
  // The app holds the host and the host keeps the handler, so a strong pointer captured there
  // would tie them in a cycle.
  std::weak_ptr<app::App> weak = app;
  (*host)->set_scheme_handler([&, weak](http::Request request, platform::SchemeResponder responder) {
    auto app = weak.lock();
    if (!app) return;
    // Copied first, because the request is moved away in the next call.
    std::string uri = request.uri;
    app::handle_protocol_request(app, std::move(request), [&, uri, responder](http::Answer answer) {
      {
        // Answers may arrive on the runtime's threads, hence the mutex; it is released before the
        // responder runs.
        std::lock_guard lock(mutex);
        answered.emplace_back(uri, answer.status);
      }
      responder(std::move(answer));
    });
  });

  DialogWatch watch{*host};
  std::atomic<bool> opened = false;
  platform::RunOptions options;
  options.setup = [&]() -> common::Result<void> {
    // As the route does it: from the runtime, waiting for the host's main thread.
    common::spawn_detached(
        runtime->executor(), [](app::AppHandle app, std::atomic<bool>& opened) -> asio::awaitable<void> {
          opened = windows::open_print_window(app, "<h1>Recibo</h1><p>Total: 100</p>").has_value();
          co_return;
        }(app, opened));
    // The raw pointer to watch stays valid because run() below does not return until look() ends
    // it.
    g_timeout_add(100, &DialogWatch::look, &watch);
    return {};
  };
  EXPECT_EQ((*host)->run(std::move(options)), 0);
  runtime->stop();

  EXPECT_TRUE(opened);
  EXPECT_TRUE(watch.title.has_value()) << "no print dialog opened";
  std::lock_guard lock(mutex);
  ASSERT_FALSE(answered.empty());
  EXPECT_TRUE(answered[0].first.starts_with("vq://localhost/_print/")) << answered[0].first;
  EXPECT_EQ(answered[0].second, 200);
  // Once the run is over, no page handed to open_print_window may remain stored.
  EXPECT_EQ(app->states().get<windows::Prints>()->documents.with([](auto& d) { return d.size(); }), 0u);
}

}  // namespace
