#pragma once
// The GTK/WebKit window host's class, shared by the files of its concerns and included by no other:
//   gtk_host.cpp        building the host, the event loop and its end, the main-thread hand-off
//   gtk_windows.cpp     building windows and the operations on them
//   gtk_geometry.cpp    placement on a monitor and the remembered geometry
//   gtk_navigation.cpp  navigation and new-window policy, page loads, a web process that ended
//   gtk_scheme.cpp      the private scheme: requests in, answers out
//   gtk_downloads.cpp   downloads, from the web and from the private scheme
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/main_queue.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/window_state.h"
#include "platform/window_host.h"

namespace platform::gtk {

inline constexpr const char* SCHEME_NAME = "vq";
// A window operation asked for from another thread waits at most this long for the main thread.
inline constexpr std::chrono::seconds MAIN_THREAD_WAIT{60};

std::string text_or_empty(const char* text);
bool is_private_scheme(std::string_view url);
// GTK's own centring uses the monitor under the pointer; this one the primary monitor.
void centre_on_primary_monitor(GtkWindow* window, int width, int height);

class GtkHost final : public WindowHost {
 public:
  GtkHost(HostSetup setup, std::vector<std::string> args);
  ~GtkHost() override;

  common::Result<void> build();

  void set_scheme_handler(SchemeHandler handler) override { m_scheme = std::move(handler); }
  int run(RunOptions options) override;

  common::Result<void, HostError> open_window(WindowOptions options) override;
  bool has_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  bool is_visible(const std::string& label) override;
  common::Result<void, HostError> show(const std::string& label) override;
  common::Result<void, HostError> hide(const std::string& label) override;
  common::Result<void, HostError> focus(const std::string& label) override;
  common::Result<void, HostError> unminimize(const std::string& label) override;
  common::Result<void, HostError> destroy(const std::string& label) override;
  common::Result<void, HostError> set_icon(const std::string& label, const Icon& icon) override;
  common::Result<void, HostError> print(const std::string& label) override;
  void run_on_main(std::function<void()> work) override;
  bool exit(int code) override;

 private:
  struct Window {
    GtkHost* host = nullptr;
    std::string label;
    WindowOptions options;
    GtkWidget* widget = nullptr;  // owned by GTK, as every toplevel
    WebKitWebView* view = nullptr;
    bool remember = false;
    WindowGeometry geometry;
    bool closed_by_user = false;
    // When its web process ended, within the last minute.
    std::deque<std::chrono::steady_clock::time_point> web_process_ends;
  };

  struct SchemeCall;
  struct DownloadWatch;
  using DownloadHandler = std::function<bool(const std::string&, DownloadEvent&)>;

  // Building and running (gtk_host.cpp).
  // Runs `work` on the main thread and waits for its result; none when it could not run there.
  template <class R>
  std::optional<R> on_main(std::function<R()> work);
  void close_request(std::optional<int> code);
  void quit(int code);
  // SIGTERM, SIGINT or SIGHUP, taken on the main loop.
  static gboolean on_end_signal(gpointer self);
  // The exit status of a second start of the program.
  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self);

  // Windows (gtk_windows.cpp).
  common::Result<void, HostError> with_window(const std::string& label, std::function<void(Window&)> op);
  Window* find(const std::string& label);
  Window* find(WebKitWebView* view);
  common::Result<void, HostError> build_window(WindowOptions options);
  void prefer_light_theme_once();
  GtkWidget* new_toplevel(const WindowOptions& options);
  WebKitWebView* new_web_view(const WindowOptions& options);
  static void paint_background(Window& window, const WindowOptions& options);
  static void connect_signals(Window& window, const WindowOptions& options);
  void present_new(Window& window, const std::string& url, bool visible);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer window);
  static void on_destroy(GtkWidget*, gpointer window);
  static void on_realize(GtkWidget* widget, gpointer window);

  // Geometry (gtk_geometry.cpp). True when the window had a remembered geometry.
  bool restore_geometry(Window& window);
  void track_geometry(Window& window);
  void save_geometry(Window& window);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer window);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer window);

  // Navigation and page loads (gtk_navigation.cpp).
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer window);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer window);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer window);

  // The private scheme (gtk_scheme.cpp).
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void begin_scheme_request(WebKitURISchemeRequest* request);
  void dispatch_scheme_request(std::shared_ptr<SchemeCall> call);
  void finish_scheme_request(WebKitURISchemeRequest* request, const http::Answer& answer);
  // An answer of the program marked as an attachment, which the webview has not decided on yet.
  bool take_attachment(const std::string& uri);

  // Downloads (gtk_downloads.cpp).
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  // A response that is one of the program's attachments is saved, even of a type the webview shows.
  bool save_attachment(Window& window, WebKitResponsePolicyDecision* decision);
  // WebKit cannot download from the private scheme: such a download is fetched through the scheme
  // handler and written here, with the same requested and finished events.
  void save_through_scheme(const std::string& label, const DownloadHandler& handler, const std::string& url,
                           std::optional<std::filesystem::path> proposed);

  HostSetup m_setup;
  std::vector<std::string> m_args;
  std::optional<WindowStateFile> m_state_file;
  glib::ObjectPtr<GtkApplication> m_app;
  glib::ObjectPtr<WebKitWebContext> m_context;
  bool m_remote = false;
  bool m_setup_done = false;
  bool m_quitting = false;
  bool m_light_theme_set = false;
  guint m_end_after_events = 0;  // the end that a signal asked for, while it waits
  // Closed when the host goes: work queued for the main loop may come after it (another host's
  // loop, in tests), and then does nothing.
  std::shared_ptr<common::MainQueue> m_queue;
  SchemeHandler m_scheme;
  RunOptions m_options;
  std::optional<int> m_exit_code;
  std::map<std::string, std::unique_ptr<Window>> m_windows;  // main thread only
  // Answers of the private scheme marked as attachments, until the webview decides on them.
  std::deque<std::string> m_attachments;  // main thread only
};

template <class R>
std::optional<R> GtkHost::on_main(std::function<R()> work) {
  return m_queue->call_for<R>(std::move(work), MAIN_THREAD_WAIT);
}

}  // namespace platform::gtk
