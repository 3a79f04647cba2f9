#include "platform/linux/gtk_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/linux/placement.h"
#include "platform/linux/window_state.h"

namespace platform::gtk {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* scheme_name = "vq";
// A request body larger than every limit of the router; the rest is not read.
constexpr size_t body_limit = 64u << 20;
constexpr gsize body_chunk = 64u << 10;
// A window operation asked for from another thread waits at most this long for the main thread.
constexpr auto main_thread_wait = 60s;
constexpr int setup_failed = 101;
constexpr size_t attachments_kept = 16;
// A window whose web process ends this many times within this span is no longer reloaded.
constexpr size_t web_process_ends_given_up = 3;
constexpr auto web_process_end_window = std::chrono::minutes(1);

common::Result<void> no_window(const std::string& label) {
  return common::fail("no window labelled \"" + label + "\"");
}

common::Result<void> not_running() {
  return common::fail("the event loop is not running");
}

GdkRGBA rgba_of(uint32_t rgba) {
  return GdkRGBA{((rgba >> 24) & 0xff) / 255.0, ((rgba >> 16) & 0xff) / 255.0, ((rgba >> 8) & 0xff) / 255.0,
                 (rgba & 0xff) / 255.0};
}

std::string text_or_empty(const char* text) {
  return text ? std::string(text) : std::string();
}

// Content-Disposition "attachment", with or without parameters.
bool is_attachment(const http::Headers& headers) {
  const std::string* value = headers.find("content-disposition");
  if (value == nullptr) return false;
  std::string type = value->substr(0, value->find(';'));
  g_strstrip(type.data());
  return g_ascii_strcasecmp(type.c_str(), "attachment") == 0;
}

bool is_private_scheme(std::string_view url) {
  return url.size() > std::strlen(scheme_name) && url.starts_with(scheme_name) &&
         url[std::strlen(scheme_name)] == ':';
}

// The last segment of the URL's path, decoded; none when it is empty.
std::optional<fs::path> name_in_url(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::string last = path.substr(path.rfind('/') + 1);
  gchar* decoded = g_uri_unescape_string(last.c_str(), "/");
  std::string name = decoded ? decoded : "";
  g_free(decoded);
  if (name.empty()) return std::nullopt;
  return fs::path(name);
}

bool write_whole(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

std::optional<fs::path> path_of_uri(const char* uri) {
  if (uri == nullptr) return std::nullopt;
  gchar* file = g_filename_from_uri(uri, nullptr, nullptr);
  if (file == nullptr) return std::nullopt;
  fs::path path(file);
  g_free(file);
  return path;
}

// The light variant of the GTK theme, so that the windows and the web content do not follow a dark
// system theme.
void prefer_light_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-theme-name", &theme, nullptr);
  std::string name = text_or_empty(theme);
  g_free(theme);
  for (std::string_view dark : {"-dark", ":dark", "-Dark"}) {
    if (name.size() > dark.size() && name.ends_with(dark)) {
      name.resize(name.size() - dark.size());
      g_object_set(settings, "gtk-theme-name", name.c_str(), nullptr);
      return;
    }
  }
}

bool on_some_monitor(int x, int y, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
  constexpr int visible_part = 48;  // enough of the window to grab it
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    int left = std::max(x, area.x);
    int right = std::min(x + width, area.x + area.width);
    int top = std::max(y, area.y);
    int bottom = std::min(y + height, area.y + area.height);
    if (right - left >= visible_part && bottom - top >= visible_part) return true;
  }
  return false;
}

// GTK's own centring uses the monitor under the pointer; the window goes to the primary one.
void centre_on_primary_monitor(GtkWindow* window, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  Point at = centred_in(Area{area.x, area.y, area.width, area.height}, width, height);
  gtk_window_set_position(window, GTK_WIN_POS_NONE);
  gtk_window_move(window, at.x, at.y);
}

// Work handed to the main thread by another thread, which waits for it.
struct MainCall {
  std::function<void()> work;
  std::promise<bool> done;  // true: it ran; false: the loop ended first
  std::atomic<bool> settled{false};

  void settle(bool run) {
    if (settled.exchange(true)) return;
    if (run) work();
    done.set_value(run);
  }
};

}  // namespace

class GtkHost final : public WindowHost {
 public:
  GtkHost(HostSetup setup, std::vector<std::string> args)
      : m_setup(std::move(setup)), m_args(std::move(args)) {
    if (m_setup.window_state_file) m_state_file.emplace(*m_setup.window_state_file);
  }
  ~GtkHost() override;

  common::Result<void> build();

  void set_scheme_handler(SchemeHandler handler) override { m_scheme = std::move(handler); }
  int run(RunOptions options) override;

  common::Result<void> open_window(WindowOptions options) override;
  bool has_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  bool is_visible(const std::string& label) override;
  common::Result<void> show(const std::string& label) override;
  common::Result<void> hide(const std::string& label) override;
  common::Result<void> focus(const std::string& label) override;
  common::Result<void> unminimize(const std::string& label) override;
  common::Result<void> destroy(const std::string& label) override;
  common::Result<void> set_icon(const std::string& label, const Icon& icon) override;
  common::Result<void> print(const std::string& label) override;
  void run_on_main(std::function<void()> work) override;
  bool exit(int code) override;

 private:
  struct Window {
    GtkHost* host = nullptr;
    std::string label;
    WindowOptions options;
    GtkWidget* widget = nullptr;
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

  bool on_main_thread() const { return std::this_thread::get_id() == m_main; }
  // Runs `work` on the main thread and waits for it; false when it could not run there.
  bool call_on_main(std::function<void()> work);
  template <class R>
  std::optional<R> on_main(std::function<R()> work);
  common::Result<void> with_window(const std::string& label, std::function<void(Window&)> op);
  Window* find(const std::string& label);
  Window* find(WebKitWebView* view);

  common::Result<void> build_window(WindowOptions options);
  // True when the window had a remembered geometry.
  bool restore_geometry(Window& window);
  void track_geometry(Window& window);
  void save_geometry(Window& window);
  void close_request(std::optional<int> code);
  void quit(int code);
  void end_of_loop();

  // GTK and WebKit callbacks.
  // The exit status of a second start of the program.
  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer window);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer window);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer window);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer window);
  static void on_destroy(GtkWidget*, gpointer window);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer window);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer window);
  static void on_realize(GtkWidget* widget, gpointer window);

  void begin_scheme_request(WebKitURISchemeRequest* request);
  void dispatch_scheme_request(std::shared_ptr<SchemeCall> call);
  void finish_scheme_request(WebKitURISchemeRequest* request, const http::Answer& answer);
  bool take_attachment(const std::string& uri);
  // WebKit cannot download from the private scheme: such a download is fetched through the scheme
  // handler and written here, with the same requested and finished events.
  void save_through_scheme(const std::string& label, const DownloadHandler& handler, const std::string& url,
                           std::optional<fs::path> proposed);

  HostSetup m_setup;
  std::vector<std::string> m_args;
  std::optional<WindowStateFile> m_state_file;
  std::thread::id m_main = std::this_thread::get_id();
  GtkApplication* m_app = nullptr;
  WebKitWebContext* m_context = nullptr;
  bool m_remote = false;
  bool m_setup_done = false;
  bool m_quitting = false;
  bool m_light_theme_set = false;
  // Work queued for the main loop may run after this host is gone (another host's loop, in tests).
  std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
  SchemeHandler m_scheme;
  RunOptions m_options;
  std::optional<int> m_exit_code;
  std::map<std::string, std::unique_ptr<Window>> m_windows;  // main thread only
  // Answers of the private scheme marked as attachments, until the webview decides on them.
  std::deque<std::string> m_attachments;  // main thread only

  std::mutex m_calls_mutex;
  bool m_loop_running = false;
  std::set<std::shared_ptr<MainCall>> m_calls;
};

// ---------------------------------------------------------------------------------------------
// Building and running

common::Result<void> GtkHost::build() {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return common::fail(std::string("cannot open the display ") +
                        (display ? display : "(DISPLAY is not set)"));
  }
  if (!g_application_id_is_valid(m_setup.app_id.c_str())) {
    return common::fail("\"" + m_setup.app_id + "\" is not a valid application identifier");
  }
  m_app = gtk_application_new(m_setup.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(m_app, "command-line", G_CALLBACK(on_command_line), this);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(m_app), nullptr, &error)) {
    std::string message = error ? error->message : "the application could not register";
    g_clear_error(&error);
    return common::fail(message);
  }
  m_remote = g_application_get_is_remote(G_APPLICATION(m_app));
  if (m_remote) return {};

  m_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(m_context, scheme_name, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_name);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_name);
  g_signal_connect(m_context, "download-started", G_CALLBACK(on_download_started), this);
  return {};
}

GtkHost::~GtkHost() {
  m_alive->store(false);
  std::vector<GtkWidget*> widgets;
  for (auto& [label, window] : m_windows) {
    g_signal_handlers_disconnect_by_data(window->widget, window.get());
    g_signal_handlers_disconnect_by_data(window->view, window.get());
    widgets.push_back(window->widget);
  }
  m_windows.clear();
  for (GtkWidget* widget : widgets) gtk_widget_destroy(widget);
  if (m_context) {
    g_signal_handlers_disconnect_by_data(m_context, this);
    g_object_unref(m_context);
  }
  if (m_app) g_object_unref(m_app);
}

int GtkHost::run(RunOptions options) {
  m_options = std::move(options);
  std::vector<char*> argv;
  for (std::string& arg : m_args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (!m_remote) {
    std::lock_guard lock(m_calls_mutex);
    m_loop_running = true;
  }
  int status = g_application_run(G_APPLICATION(m_app), static_cast<int>(argv.size() - 1), argv.data());
  if (m_remote) return status;
  end_of_loop();
  return m_exit_code.value_or(status);
}

void GtkHost::end_of_loop() {
  std::set<std::shared_ptr<MainCall>> pending;
  {
    std::lock_guard lock(m_calls_mutex);
    m_loop_running = false;
    pending.swap(m_calls);
  }
  for (const auto& call : pending) call->settle(false);
}

int GtkHost::on_command_line(GApplication* application, GApplicationCommandLine* line, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  if (g_application_command_line_get_is_remote(line)) {
    // A second start of the program: it ends with status 0 once this returns.
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    std::string cwd = text_or_empty(g_application_command_line_get_cwd(line));
    if (host->m_options.on_second_instance) host->m_options.on_second_instance(args, cwd);
    return 0;
  }
  if (host->m_setup_done) return 0;
  host->m_setup_done = true;
  // The program lives while it has windows, and also while it has none during the start-up gate.
  g_application_hold(application);
  if (!host->m_options.setup) return 0;
  auto setup = host->m_options.setup();
  if (!setup) {
    std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().message.c_str());
    std::fflush(stderr);
    host->quit(setup_failed);  // the run ends with this code, not with the handler's
  }
  return 0;
}

void GtkHost::close_request(std::optional<int> code) {
  if (m_quitting) return;  // the first exit that went through decides the code
  RunEvent event{RunEvent::Kind::exit_requested, code};
  if (m_options.on_run_event && m_options.on_run_event(event)) return;
  quit(code.value_or(0));
}

void GtkHost::quit(int code) {
  if (m_quitting) return;
  m_quitting = true;
  for (auto& [label, window] : m_windows) save_geometry(*window);
  m_exit_code = code;
  g_application_quit(G_APPLICATION(m_app));
}

bool GtkHost::exit(int code) {
  {
    std::lock_guard lock(m_calls_mutex);
    if (!m_loop_running) return false;
  }
  run_on_main([this, code] { close_request(code); });
  return true;
}

// ---------------------------------------------------------------------------------------------
// The main thread

namespace {

gboolean run_queued(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_queued(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void GtkHost::run_on_main(std::function<void()> work) {
  auto guarded = [alive = m_alive, work = std::move(work)] {
    if (alive->load()) work();
  };
  g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, new std::function<void()>(std::move(guarded)),
                  delete_queued);
}

bool GtkHost::call_on_main(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return true;
  }
  auto call = std::make_shared<MainCall>();
  call->work = std::move(work);
  std::future<bool> done = call->done.get_future();
  {
    std::lock_guard lock(m_calls_mutex);
    if (!m_loop_running) return false;
    m_calls.insert(call);
  }
  run_on_main([this, call] {
    {
      std::lock_guard lock(m_calls_mutex);
      m_calls.erase(call);
    }
    call->settle(true);
  });
  if (done.wait_for(main_thread_wait) != std::future_status::ready) return false;
  return done.get();
}

template <class R>
std::optional<R> GtkHost::on_main(std::function<R()> work) {
  // The result lives with the call, which may outlive a caller that stopped waiting.
  auto result = std::make_shared<std::optional<R>>();
  if (!call_on_main([result, work = std::move(work)] { result->emplace(work()); })) return std::nullopt;
  return std::move(*result);
}

GtkHost::Window* GtkHost::find(const std::string& label) {
  auto it = m_windows.find(label);
  return it == m_windows.end() ? nullptr : it->second.get();
}

GtkHost::Window* GtkHost::find(WebKitWebView* view) {
  for (auto& [label, window] : m_windows) {
    if (window->view == view) return window.get();
  }
  return nullptr;
}

common::Result<void> GtkHost::with_window(const std::string& label, std::function<void(Window&)> op) {
  auto result = on_main<common::Result<void>>([this, label, op = std::move(op)]() -> common::Result<void> {
    Window* window = find(label);
    if (window == nullptr) return no_window(label);
    op(*window);
    return {};
  });
  return result ? *result : not_running();
}

// ---------------------------------------------------------------------------------------------
// Windows

common::Result<void> GtkHost::open_window(WindowOptions options) {
  auto result = on_main<common::Result<void>>(
      [this, options = std::move(options)]() mutable { return build_window(std::move(options)); });
  return result ? *result : not_running();
}

common::Result<void> GtkHost::build_window(WindowOptions options) {
  if (m_context == nullptr) return common::fail("the window host was not built");
  if (find(options.label))
    return common::fail("a window with the label \"" + options.label + "\" already exists");
  if (options.light_theme && !m_light_theme_set) {
    prefer_light_theme();
    m_light_theme_set = true;
  }

  auto window = std::make_unique<Window>();
  Window& w = *window;
  w.host = this;
  w.label = options.label;
  w.remember = m_state_file && m_setup.remember_window && m_setup.remember_window(options.label);
  w.widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(w.widget);
  gtk_window_set_title(gtk_window, options.title.c_str());
  gtk_window_set_resizable(gtk_window, options.resizable);
  gtk_window_set_deletable(gtk_window, options.closable);
  gtk_window_set_decorated(gtk_window, options.decorations);
  gtk_window_set_skip_taskbar_hint(gtk_window, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(gtk_window, options.skip_taskbar);
  gtk_window_set_default_size(gtk_window, static_cast<int>(options.width), static_cast<int>(options.height));
  if (options.center)
    centre_on_primary_monitor(gtk_window, static_cast<int>(options.width), static_cast<int>(options.height));
  if (!options.focused) gtk_window_set_focus_on_map(gtk_window, FALSE);

  w.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(m_context));
  if (options.resizable) {
    if (options.min_width || options.min_height) {
      gtk_widget_set_size_request(GTK_WIDGET(w.view), static_cast<int>(options.min_width.value_or(-1)),
                                  static_cast<int>(options.min_height.value_or(-1)));
    }
  } else {
    // A window that cannot be resized takes the size of its content.
    gtk_widget_set_size_request(GTK_WIDGET(w.view), static_cast<int>(options.width),
                                static_cast<int>(options.height));
  }
  if (options.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(w.widget);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w.widget, visual);
    gtk_widget_set_app_paintable(w.widget, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w.view, &clear);
  } else if (options.background_rgba) {
    GdkRGBA colour = rgba_of(*options.background_rgba);
    webkit_web_view_set_background_color(w.view, &colour);
    GtkCssProvider* css = gtk_css_provider_new();
    gchar* rule = g_strdup_printf("window { background-color: rgba(%d,%d,%d,%.3f); }",
                                  static_cast<int>(colour.red * 255), static_cast<int>(colour.green * 255),
                                  static_cast<int>(colour.blue * 255), colour.alpha);
    gtk_css_provider_load_from_data(css, rule, -1, nullptr);
    g_free(rule);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w.widget), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  gtk_container_add(GTK_CONTAINER(w.widget), GTK_WIDGET(w.view));

  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  g_signal_connect(w.widget, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(w.widget, "destroy", G_CALLBACK(on_destroy), &w);
  g_signal_connect(w.widget, "configure-event", G_CALLBACK(on_configure), &w);
  g_signal_connect(w.widget, "window-state-event", G_CALLBACK(on_window_state), &w);
  if (!options.minimizable || !options.maximizable)
    g_signal_connect(w.widget, "realize", G_CALLBACK(on_realize), &w);

  std::string url = options.url;
  bool visible = options.visible;
  w.options = std::move(options);
  m_windows.emplace(w.label, std::move(window));

  bool restored = w.remember && restore_geometry(w);
  webkit_web_view_load_uri(w.view, url.c_str());
  gtk_widget_show(GTK_WIDGET(w.view));
  // A remembered window that was visible comes back visible; a remembered hidden state hides nothing.
  if (visible || (restored && w.geometry.visible)) gtk_widget_show(w.widget);
  return {};
}

void GtkHost::on_realize(GtkWidget* widget, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr) return;
  // With GDK_FUNC_ALL the other bits are the functions taken away.
  int functions = GDK_FUNC_ALL;
  if (!w->options.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (!w->options.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(functions));
}

bool GtkHost::restore_geometry(Window& w) {
  std::optional<WindowGeometry> saved = m_state_file->load(w.label);
  if (!saved) return false;
  GtkWindow* gtk_window = GTK_WINDOW(w.widget);
  int min_width = static_cast<int>(w.options.min_width.value_or(0));
  int min_height = static_cast<int>(w.options.min_height.value_or(0));
  int width = static_cast<int>(std::max<int64_t>(saved->width, min_width));
  int height = static_cast<int>(std::max<int64_t>(saved->height, min_height));
  if (saved->width > 0 && saved->height > 0) gtk_window_set_default_size(gtk_window, width, height);
  // The position of the window as it was before it was maximised, where it comes back to.
  bool moved_away = saved->maximized || saved->fullscreen;
  int x = static_cast<int>(moved_away ? saved->prev_x : saved->x);
  int y = static_cast<int>(moved_away ? saved->prev_y : saved->y);
  if (on_some_monitor(x, y, width, height)) {
    gtk_window_set_position(gtk_window, GTK_WIN_POS_NONE);
    gtk_window_move(gtk_window, x, y);
  }
  gtk_window_set_decorated(gtk_window, saved->decorated);
  if (saved->maximized) gtk_window_maximize(gtk_window);
  if (saved->fullscreen) gtk_window_fullscreen(gtk_window);
  w.geometry = *saved;
  return true;
}

void GtkHost::track_geometry(Window& w) {
  GtkWindow* gtk_window = GTK_WINDOW(w.widget);
  int x = 0;
  int y = 0;
  gtk_window_get_position(gtk_window, &x, &y);
  w.geometry.x = x;
  w.geometry.y = y;
  if (w.geometry.maximized || w.geometry.fullscreen) return;
  int width = 0;
  int height = 0;
  gtk_window_get_size(gtk_window, &width, &height);
  w.geometry.width = width;
  w.geometry.height = height;
  w.geometry.prev_x = x;
  w.geometry.prev_y = y;
}

void GtkHost::save_geometry(Window& w) {
  if (!w.remember || !gtk_widget_get_realized(w.widget)) return;
  track_geometry(w);
  w.geometry.visible = gtk_widget_get_visible(w.widget);
  w.geometry.decorated = gtk_window_get_decorated(GTK_WINDOW(w.widget));
  (void)m_state_file->save(w.label, w.geometry);
}

gboolean GtkHost::on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->host->track_geometry(*w);
  return FALSE;
}

gboolean GtkHost::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w->geometry.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean GtkHost::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->options.closable) return TRUE;
  w->host->save_geometry(*w);
  w->closed_by_user = true;
  return FALSE;
}

void GtkHost::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GtkHost* host = w->host;
  bool by_user = w->closed_by_user;
  std::string label = w->label;
  g_signal_handlers_disconnect_by_data(w->view, w);
  host->m_windows.erase(label);  // `w` is gone from here on
  if (by_user && host->m_windows.empty()) host->close_request(std::nullopt);
}

bool GtkHost::has_window(const std::string& label) {
  return on_main<bool>([this, label] { return find(label) != nullptr; }).value_or(false);
}

std::vector<std::string> GtkHost::window_labels() {
  return on_main<std::vector<std::string>>([this] {
           std::vector<std::string> labels;
           for (const auto& [label, window] : m_windows) labels.push_back(label);
           return labels;
         })
      .value_or(std::vector<std::string>{});
}

bool GtkHost::is_visible(const std::string& label) {
  return on_main<bool>([this, label] {
           Window* w = find(label);
           return w != nullptr && gtk_widget_get_visible(w->widget);
         })
      .value_or(false);
}

common::Result<void> GtkHost::show(const std::string& label) {
  return with_window(label, [](Window& w) { gtk_widget_show(w.widget); });
}

common::Result<void> GtkHost::hide(const std::string& label) {
  return with_window(label, [](Window& w) { gtk_widget_hide(w.widget); });
}

common::Result<void> GtkHost::focus(const std::string& label) {
  // Presenting would also show a hidden window; a hidden one stays hidden.
  return with_window(label, [](Window& w) {
    if (gtk_widget_get_visible(w.widget)) gtk_window_present(GTK_WINDOW(w.widget));
  });
}

common::Result<void> GtkHost::unminimize(const std::string& label) {
  return with_window(label, [](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.widget)); });
}

common::Result<void> GtkHost::destroy(const std::string& label) {
  return with_window(label, [this](Window& w) {
    save_geometry(w);
    gtk_widget_destroy(w.widget);  // on_destroy forgets the window
  });
}

common::Result<void> GtkHost::set_icon(const std::string& label, const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != size_t{icon.width} * icon.height * 4) {
    return common::fail("the icon's size does not match its points");
  }
  return with_window(label, [icon](Window& w) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    gtk_window_set_icon(GTK_WINDOW(w.widget), pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  });
}

common::Result<void> GtkHost::print(const std::string& label) {
  return with_window(label, [this, label](Window&) {
    // The dialog runs a loop of its own: it is opened after the caller's handler has returned.
    run_on_main([this, label] {
      Window* w = find(label);
      if (w == nullptr) return;
      WebKitPrintOperation* operation = webkit_print_operation_new(w->view);
      webkit_print_operation_run_dialog(operation, GTK_WINDOW(w->widget));
      g_object_unref(operation);
    });
  });
}

// ---------------------------------------------------------------------------------------------
// Navigation, new windows and page loads

namespace {

std::string navigation_uri(WebKitNavigationAction* action) {
  if (action == nullptr) return {};
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  return request ? text_or_empty(webkit_uri_request_get_uri(request)) : std::string();
}

}  // namespace

gboolean GtkHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // An answer of the program marked as an attachment is saved, even of a type the webview shows.
    auto* response = webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    std::string uri = text_or_empty(webkit_uri_response_get_uri(response));
    if (!w->options.on_download || !w->host->take_attachment(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    std::optional<fs::path> proposed;
    if (const char* name = webkit_uri_response_get_suggested_filename(response); name && *name)
      proposed = name;
    w->host->save_through_scheme(w->label, w->options.on_download, uri, proposed);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  std::string uri = navigation_uri(webkit_navigation_policy_decision_get_navigation_action(navigation));
  // Copies: a handler may close the window that called it.
  std::string label = w->label;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto handler = w->options.on_new_window;
    webkit_policy_decision_ignore(decision);
    if (handler) handler(label, uri);
    return TRUE;
  }
  auto handler = w->options.on_navigation;
  if (!handler) return FALSE;
  if (handler(label, uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* GtkHost::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* w = static_cast<Window*>(data);
  std::string label = w->label;
  auto handler = w->options.on_new_window;
  if (handler) handler(label, navigation_uri(action));
  return nullptr;  // the webview never opens a window of its own
}

void GtkHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  std::optional<PageLoad> load;
  if (event == WEBKIT_LOAD_STARTED) load = PageLoad::started;
  if (event == WEBKIT_LOAD_FINISHED) load = PageLoad::finished;
  if (!load) return;
  std::string label = w->label;
  auto handler = w->options.on_page_load;
  if (handler) handler(label, *load);
}

void GtkHost::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                        gpointer data) {
  // The view keeps its last frame and takes no input: the page is loaded again, unless its web
  // process keeps ending, when the window is left as it is.
  auto* w = static_cast<Window*>(data);
  auto now = std::chrono::steady_clock::now();
  auto& ends = w->web_process_ends;
  while (!ends.empty() && now - ends.front() >= web_process_end_window) ends.pop_front();
  ends.push_back(now);
  if (ends.size() >= web_process_ends_given_up) return;
  std::string uri = text_or_empty(webkit_web_view_get_uri(view));
  if (!is_private_scheme(uri)) uri = w->options.url;
  // Loaded once the signal has been handled, from the loop.
  std::string label = w->label;
  GtkHost* host = w->host;
  host->run_on_main([host, label, uri] {
    if (Window* window = host->find(label)) webkit_web_view_load_uri(window->view, uri.c_str());
  });
}

// ---------------------------------------------------------------------------------------------
// Downloads

struct GtkHost::DownloadWatch {
  std::string label;
  std::string url;
  DownloadHandler handler;
  bool failed = false;

  static gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* watch = static_cast<DownloadWatch*>(data);
    DownloadEvent event{DownloadEvent::Kind::requested, watch->url, std::nullopt, false};
    if (suggested != nullptr && *suggested != '\0') event.path = fs::path(suggested);
    if (!watch->handler(watch->label, event) || !event.path) {
      webkit_download_cancel(download);
      return TRUE;
    }
    std::error_code ec;
    fs::path absolute = fs::absolute(*event.path, ec);
    gchar* uri = g_filename_to_uri((ec ? *event.path : absolute).c_str(), nullptr, nullptr);
    if (uri == nullptr) {
      webkit_download_cancel(download);
      return TRUE;
    }
    // The handler may have reserved the name with an empty file of its own.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
  }

  static void failed_signal(WebKitDownload*, GError*, gpointer data) {
    static_cast<DownloadWatch*>(data)->failed = true;
  }

  static void finished_signal(WebKitDownload* download, gpointer data) {
    auto* watch = static_cast<DownloadWatch*>(data);
    DownloadEvent event{DownloadEvent::Kind::finished, watch->url, std::nullopt, !watch->failed};
    event.path = path_of_uri(webkit_download_get_destination(download));
    watch->handler(watch->label, event);
  }
};

void GtkHost::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  Window* w = host->find(webkit_download_get_web_view(download));
  if (w == nullptr || !w->options.on_download) return;  // WebKit's own choice of destination
  std::string url;
  if (WebKitURIRequest* request = webkit_download_get_request(download)) {
    url = text_or_empty(webkit_uri_request_get_uri(request));
  }
  if (is_private_scheme(url)) {
    webkit_download_cancel(download);
    host->save_through_scheme(w->label, w->options.on_download, url, name_in_url(url));
    return;
  }
  auto* watch = new DownloadWatch{w->label, url, w->options.on_download, false};
  g_object_set_data_full(G_OBJECT(download), "ventaro-download", watch,
                         [](gpointer data) { delete static_cast<DownloadWatch*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(DownloadWatch::decide_destination), watch);
  g_signal_connect(download, "failed", G_CALLBACK(DownloadWatch::failed_signal), watch);
  g_signal_connect(download, "finished", G_CALLBACK(DownloadWatch::finished_signal), watch);
}

// ---------------------------------------------------------------------------------------------
// The private scheme

struct GtkHost::SchemeCall {
  GtkHost* host = nullptr;
  WebKitURISchemeRequest* request = nullptr;  // a reference of its own
  http::Request message;
  GInputStream* body = nullptr;
};

namespace {

// The answer road back to WebKit: completed once, on the main thread. A request whose task
// dropped its responder without answering fails instead of waiting for ever.
struct SchemeReply {
  WebKitURISchemeRequest* request = nullptr;
  std::atomic<bool> answered{false};
  std::shared_ptr<std::atomic<bool>> host_alive;

  ~SchemeReply() {
    WebKitURISchemeRequest* pending = request;
    bool unanswered = !answered.load();
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* flagged = static_cast<std::pair<WebKitURISchemeRequest*, bool>*>(data);
          if (flagged->second) {
            GError* error =
                g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request was not answered");
            webkit_uri_scheme_request_finish_error(flagged->first, error);
            g_error_free(error);
          }
          g_object_unref(flagged->first);
          return G_SOURCE_REMOVE;
        },
        new std::pair<WebKitURISchemeRequest*, bool>(pending, unanswered),
        [](gpointer data) { delete static_cast<std::pair<WebKitURISchemeRequest*, bool>*>(data); });
  }
};

void add_header(const char* name, const char* value, gpointer data) {
  static_cast<http::Headers*>(data)->add(name, value);
}

}  // namespace

void GtkHost::finish_scheme_request(WebKitURISchemeRequest* request, const http::Answer& answer) {
  if (is_attachment(answer.headers)) {
    m_attachments.push_back(text_or_empty(webkit_uri_scheme_request_get_uri(request)));
    if (m_attachments.size() > attachments_kept) m_attachments.pop_front();
  }
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  if (const std::string* type = answer.headers.find("content-type")) {
    webkit_uri_scheme_response_set_content_type(response, type->c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const http::Header& header : answer.headers) {
    soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool GtkHost::take_attachment(const std::string& uri) {
  auto it = std::find(m_attachments.begin(), m_attachments.end(), uri);
  if (it == m_attachments.end()) return false;
  m_attachments.erase(it);
  return true;
}

void GtkHost::save_through_scheme(const std::string& label, const DownloadHandler& handler,
                                  const std::string& url, std::optional<fs::path> proposed) {
  DownloadEvent event{DownloadEvent::Kind::requested, url, std::move(proposed), false};
  if (!m_scheme || !handler(label, event) || !event.path) return;

  fs::path destination = *event.path;
  m_scheme(http::Request{"GET", url, {}, {}}, [alive = m_alive, label, handler, url,
                                               destination](http::Answer answer) {
    bool saved = answer.status >= 200 && answer.status <= 299 && write_whole(destination, answer.body);
    auto* finished = new std::function<void()>([alive, label, handler, url, destination, saved] {
      if (!alive->load()) return;
      DownloadEvent event{DownloadEvent::Kind::finished, url, destination, saved};
      handler(label, event);
    });
    g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, finished, delete_queued);
  });
}

void GtkHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkHost*>(self)->begin_scheme_request(request);
}

void GtkHost::begin_scheme_request(WebKitURISchemeRequest* request) {
  auto call = std::make_shared<SchemeCall>();
  call->host = this;
  call->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  call->message.method = method ? method : "GET";
  call->message.uri = text_or_empty(webkit_uri_scheme_request_get_uri(request));
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(headers, add_header, &call->message.headers);
  }
  call->body = webkit_uri_scheme_request_get_http_body(request);
  if (call->body == nullptr) {
    dispatch_scheme_request(std::move(call));
    return;
  }
  // The body is read on the main loop without blocking it, chunk by chunk up to the limit.
  struct Reader {
    static void on_chunk(GObject* source, GAsyncResult* result, gpointer data) {
      auto* holder = static_cast<std::shared_ptr<SchemeCall>*>(data);
      std::shared_ptr<SchemeCall> call = *holder;
      delete holder;
      GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
      gsize size = 0;
      const char* chunk = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
      if (size > 0) call->message.body.append(chunk, size);
      if (bytes) g_bytes_unref(bytes);
      if (size == 0 || call->message.body.size() > body_limit) {
        g_object_unref(call->body);
        call->body = nullptr;
        call->host->dispatch_scheme_request(std::move(call));
        return;
      }
      g_input_stream_read_bytes_async(call->body, body_chunk, G_PRIORITY_DEFAULT, nullptr, on_chunk,
                                      new std::shared_ptr<SchemeCall>(call));
    }
  };
  g_input_stream_read_bytes_async(call->body, body_chunk, G_PRIORITY_DEFAULT, nullptr, Reader::on_chunk,
                                  new std::shared_ptr<SchemeCall>(call));
}

void GtkHost::dispatch_scheme_request(std::shared_ptr<SchemeCall> call) {
  auto reply = std::make_shared<SchemeReply>();
  reply->request = std::exchange(call->request, nullptr);
  reply->host_alive = m_alive;
  if (!m_scheme) {
    reply->answered = true;
    finish_scheme_request(reply->request, http::Answer{404, {}, {}});
    return;
  }
  m_scheme(std::move(call->message), [this, reply](http::Answer answer) {
    if (reply->answered.exchange(true)) return;
    auto* finish = new std::function<void()>([this, reply, answer = std::move(answer)] {
      if (reply->host_alive->load()) finish_scheme_request(reply->request, answer);
    });
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_queued, finish, delete_queued);
  });
}

// ---------------------------------------------------------------------------------------------

common::Result<std::shared_ptr<WindowHost>> build_gtk_host(const HostSetup& setup,
                                                           std::vector<std::string> args) {
  auto host = std::make_shared<GtkHost>(setup, std::move(args));
  if (auto built = host->build(); !built) return tl::unexpected(built.error());
  return std::shared_ptr<WindowHost>(std::move(host));
}

}  // namespace platform::gtk
