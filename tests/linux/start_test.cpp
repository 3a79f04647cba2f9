// The program's start on the real window host: setup opens "main" at "/", which the router answers
// through the private scheme.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <iterator>

#include "app/run.h"
#include "build_info.h"
#include "desktop.h"
#include "platform/linux/gtk_host.h"
#include "platform/linux/xdg.h"
#include "platform/testing/memory_credentials.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the whole program on the test's own thread while a second thread waits for the window
// "main", polls its page and then ends the program. GTK and WebKit are read on the main loop
// alone, so the second thread posts each reading there and gets it back through a future. The last
// reading is kept in a local of the test, which is checked once the second thread has been joined.
// The startup log is read last, after the runtime has stopped.
struct PageState {
  std::string uri;
  bool loading = true;
  unsigned status = 0;
};

// The page of the window titled `title`, read on the main thread.
PageState page_of(const char* title) {
  // A window that is not found leaves these defaults, loading and status 0, so the caller sees it
  // as a page not ready yet and asks again.
  PageState state;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it != nullptr; it = it->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
    // A window without a child is passed over here too, since the type check is false for a null
    // widget.
    if (t == nullptr || std::string_view(t) != title || !WEBKIT_IS_WEB_VIEW(child)) continue;
    WebKitWebView* view = WEBKIT_WEB_VIEW(child);
    state.loading = webkit_web_view_is_loading(view);
    if (WebKitWebResource* resource = webkit_web_view_get_main_resource(view)) {
      state.uri = webkit_web_resource_get_uri(resource) ? webkit_web_resource_get_uri(resource) : "";
      if (WebKitURIResponse* response = webkit_web_resource_get_response(resource)) {
        state.status = webkit_uri_response_get_status_code(response);
      }
    }
  }
  // The list belongs to the caller but the windows in it do not, so only the list is freed.
  g_list_free(all);
  return state;
}

TEST(ProgramStart, OpensMainAtTheRootWhichTheRouterAnswers) {
  test::SharedDesktop& desktop = test::shared_desktop();
  auto runtime = std::make_shared<common::Runtime>(2, 1);
  std::shared_ptr<platform::WindowHost> host;
  app::Platform platform;
  platform.build_host = [&](const platform::HostSetup& setup) {
    auto built = platform::gtk::build_gtk_host(setup, {"ventaro"});
    // The test keeps its own share of the host, through which the second thread reaches the
    // running program.
    if (built) host = *built;
    return built;
  };
  platform.credentials = std::make_shared<platform::testing::MemoryCredentials>();
  platform.shell = std::make_shared<platform::xdg::XdgShell>();
  platform.folders = std::make_shared<platform::xdg::XdgFolders>();
  platform.runtime = runtime;
  // No update key: the setup step opens "main" itself.
  platform.adjust_configuration = [](app::StartupContext& context) -> common::Result<void> {
    context.settings.plugin_settings["updater"]["pubkey"] = "";
    return {};
  };

  PageState page;
  std::thread driver([&] {
    ASSERT_TRUE(test::wait_until([&] { return host && host->has_window("main"); }, 30s));
    auto read_page = [&] {
      // Shared with the posted task: if the wait below gives up after 20 s and the task runs
      // later, it still has a promise to set.
      auto done = std::make_shared<std::promise<PageState>>();
      auto result = done->get_future();
      host->run_on_main([done] { done->set_value(page_of("Ventaro")); });
      if (result.wait_for(20s) != std::future_status::ready) return PageState{};
      return result.get();
    };
    test::wait_until(
        [&] {
          page = read_page();
          // Both are needed, since a view that has not begun to load is not loading either, but
          // has no response and so status 0.
          return !page.loading && page.status != 0;
        },
        30s);
    // Ends the main loop, so that run_program returns and the join after it can finish.
    host->exit(0);
  });
  int code = app::run_program(platform);
  driver.join();
  runtime->stop();

  EXPECT_EQ(code, 0);
  EXPECT_EQ(page.uri, "vq://localhost/");
  // The start page of the embedded web client.
  EXPECT_EQ(page.status, 200u);
  std::ifstream in(desktop.home / ".local/share" / build_info::app_id / "logs/startup.log");
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find(" start 1.7.0\n"), std::string::npos) << log;
}

}  // namespace
