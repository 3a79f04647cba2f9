// Building the host, running its event loop until the program ends, and the hand-off of work to
// the main thread.
#include "platform/linux/gtk_host.h"

#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "platform/linux/gtk_host_impl.h"

namespace platform::gtk {

namespace {

constexpr int SETUP_FAILED = 101;
// What a session that logs out, a shutdown or a terminal sends.
constexpr int END_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

gboolean run_one_queued(gpointer queue) {
  if (auto alive = static_cast<std::weak_ptr<common::MainQueue>*>(queue)->lock()) alive->run_one();
  return G_SOURCE_REMOVE;
}

void forget_queue(gpointer queue) {
  delete static_cast<std::weak_ptr<common::MainQueue>*>(queue);
}

// The hand-off turned by the main loop: an idle source for each closure, which finds nothing to do
// once the queue has gone with its host.
std::shared_ptr<common::MainQueue> main_loop_queue() {
  auto self = std::make_shared<std::weak_ptr<common::MainQueue>>();
  auto queue = std::make_shared<common::MainQueue>([self] {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_one_queued, new std::weak_ptr<common::MainQueue>(*self),
                    forget_queue);
  });
  *self = queue;
  return queue;
}

// WebKit's default folders are named after the executable and made open to everyone: the program
// names and makes its own.
common::Result<WebKitWebContext*> new_web_context(const HostSetup& setup) {
  if (!setup.web_storage) return webkit_web_context_new_ephemeral();
  VENTARO_TRY_ASSIGN(WebStorage storage, setup.web_storage());
  glib::ObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", storage.data.c_str(), "base-cache-directory", storage.cache.c_str(), nullptr));
  return webkit_web_context_new_with_website_data_manager(manager.get());
}

}  // namespace

std::string text_or_empty(const char* text) {
  return text ? std::string(text) : std::string();
}

bool is_private_scheme(std::string_view url) {
  return url.size() > std::strlen(SCHEME_NAME) && url.starts_with(SCHEME_NAME) &&
         url[std::strlen(SCHEME_NAME)] == ':';
}

GtkHost::GtkHost(HostSetup setup, std::vector<std::string> args)
    : m_setup(std::move(setup)), m_args(std::move(args)), m_queue(main_loop_queue()) {
  if (m_setup.window_state_file) m_state_file.emplace(*m_setup.window_state_file);
}

common::Result<void> GtkHost::build() {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return common::fail(std::string("cannot open the display ") +
                        (display ? display : "(DISPLAY is not set)"));
  }
  if (!g_application_id_is_valid(m_setup.app_id.c_str())) {
    return common::fail("\"" + m_setup.app_id + "\" is not a valid application identifier");
  }
  m_app.reset(gtk_application_new(m_setup.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect(m_app.get(), "command-line", G_CALLBACK(on_command_line), this);
  GError* raw_error = nullptr;
  if (!g_application_register(G_APPLICATION(m_app.get()), nullptr, &raw_error)) {
    glib::ErrorPtr error(raw_error);
    return common::fail(error ? error->message : "the application could not register");
  }
  m_remote = g_application_get_is_remote(G_APPLICATION(m_app.get()));
  if (m_remote) return {};

  VENTARO_TRY_ASSIGN(WebKitWebContext * context, new_web_context(m_setup));
  m_context.reset(context);
  webkit_web_context_register_uri_scheme(m_context.get(), SCHEME_NAME, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME_NAME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME_NAME);
  g_signal_connect(m_context.get(), "download-started", G_CALLBACK(on_download_started), this);
  return {};
}

GtkHost::~GtkHost() {
  m_queue->close();
  std::vector<GtkWidget*> widgets;
  for (auto& [label, window] : m_windows) {
    g_signal_handlers_disconnect_by_data(window->widget, window.get());
    g_signal_handlers_disconnect_by_data(window->view, window.get());
    widgets.push_back(window->widget);
  }
  m_windows.clear();
  for (GtkWidget* widget : widgets) gtk_widget_destroy(widget);
  if (m_context) g_signal_handlers_disconnect_by_data(m_context.get(), this);
  m_context.reset();
  m_app.reset();
}

int GtkHost::run(RunOptions options) {
  m_options = std::move(options);
  std::vector<char*> argv;
  for (std::string& arg : m_args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (m_remote)
    return g_application_run(G_APPLICATION(m_app.get()), static_cast<int>(argv.size() - 1), argv.data());
  m_queue->start();
  std::vector<guint> signal_sources;
  for (int signal : END_SIGNALS) signal_sources.push_back(g_unix_signal_add(signal, on_end_signal, this));
  int status = g_application_run(G_APPLICATION(m_app.get()), static_cast<int>(argv.size() - 1), argv.data());
  for (guint source : signal_sources) g_source_remove(source);
  if (m_end_after_events != 0) g_source_remove(m_end_after_events);
  m_queue->stop();
  return m_exit_code.value_or(status);
}

gboolean GtkHost::on_end_signal(gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  if (host->m_end_after_events != 0) return G_SOURCE_CONTINUE;
  // A window resized just before the signal is saved with that size: the events the display has
  // sent are taken in before the end, which waits below their priority.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
  host->m_end_after_events = g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) {
        auto* host = static_cast<GtkHost*>(data);
        host->m_end_after_events = 0;
        // As a closed last window, but as an exit with its code, which the start-up gate lets through.
        host->close_request(0);
        return G_SOURCE_REMOVE;
      },
      host, nullptr);
  return G_SOURCE_CONTINUE;
}

int GtkHost::on_command_line(GApplication* application, GApplicationCommandLine* line, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  if (g_application_command_line_get_is_remote(line)) {
    // A second start of the program: it ends with status 0 once this returns.
    int argc = 0;
    glib::StringListPtr argv(g_application_command_line_get_arguments(line, &argc));
    std::vector<std::string> args(argv.get(), argv.get() + argc);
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
    host->quit(SETUP_FAILED);  // the run ends with this code, not with the handler's
  }
  return 0;
}

void GtkHost::close_request(std::optional<int> code) {
  if (m_quitting) return;  // the first exit that went through decides the code
  RunEvent event{RunEvent::Kind::ExitRequested, code};
  if (m_options.on_run_event && m_options.on_run_event(event)) return;
  quit(code.value_or(0));
}

void GtkHost::quit(int code) {
  if (m_quitting) return;
  m_quitting = true;
  for (auto& [label, window] : m_windows) save_geometry(*window);
  m_exit_code = code;
  g_application_quit(G_APPLICATION(m_app.get()));
}

bool GtkHost::exit(int code) {
  if (!m_queue->running()) return false;
  run_on_main([this, code] { close_request(code); });
  return true;
}

void GtkHost::run_on_main(std::function<void()> work) {
  m_queue->post(std::move(work));
}

common::Result<std::shared_ptr<WindowHost>> build_gtk_host(const HostSetup& setup,
                                                           std::vector<std::string> args) {
  auto host = std::make_shared<GtkHost>(setup, std::move(args));
  VENTARO_TRY(host->build());
  return std::shared_ptr<WindowHost>(std::move(host));
}

}  // namespace platform::gtk
