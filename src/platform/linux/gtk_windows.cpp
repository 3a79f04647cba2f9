// Windows by label: building a window with its webview, and the operations on it.
#include <algorithm>

#include "platform/linux/gtk_host_impl.h"

namespace platform::gtk {

namespace {

// The bytes run red, green, blue, alpha from the highest down, each scaled to 0..1: 0xFF800040
// gives red 1.0, green 128/255 (about 0.502), blue 0 and alpha 64/255 (about 0.251).
GdkRGBA rgba_of(uint32_t rgba) {
  return GdkRGBA{((rgba >> 24) & 0xff) / 255.0, ((rgba >> 16) & 0xff) / 255.0, ((rgba >> 8) & 0xff) / 255.0,
                 (rgba & 0xff) / 255.0};
}

// The light variant of the GTK theme, so that the windows and the web content do not follow a dark
// system theme.
void prefer_light_theme() {
  // There are no default settings without a default screen, and then nothing is changed.
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  gchar* raw_theme = nullptr;
  g_object_get(settings, "gtk-theme-name", &raw_theme, nullptr);
  glib::StringPtr theme(raw_theme);
  std::string name = text_or_empty(theme.get());
  // Turning the preference off does not help when the theme's own name is the dark one, so the
  // suffix is cut as well: "Adwaita-dark" becomes "Adwaita". The size test keeps a name that is
  // nothing but the suffix from becoming empty, and only the first match is cut.
  for (std::string_view dark : {"-dark", ":dark", "-Dark"}) {
    if (name.size() > dark.size() && name.ends_with(dark)) {
      name.resize(name.size() - dark.size());
      g_object_set(settings, "gtk-theme-name", name.c_str(), nullptr);
      return;
    }
  }
}

}  // namespace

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

// Runs `op` on the main thread, where m_windows and the widgets may be touched, and waits for it.
// There are two ways to fail: the work could not run there (loop_not_running), or it ran and found
// no such label (window_not_found). The reference given to `op` is valid only until `op` destroys
// the window.
common::Result<void, HostError> GtkHost::with_window(const std::string& label,
                                                     std::function<void(Window&)> op) {
  using Outcome = common::Result<void, HostError>;
  auto result = on_main<Outcome>([this, label, op = std::move(op)]() -> Outcome {
    Window* window = find(label);
    if (window == nullptr) return tl::unexpected(window_not_found(label));
    op(*window);
    return {};
  });
  return result ? *result : tl::unexpected(loop_not_running());
}

common::Result<void, HostError> GtkHost::open_window(WindowOptions options) {
  // The lambda is mutable because it moves its captured options on into build_window, so it is
  // good for a single call.
  auto result = on_main<common::Result<void, HostError>>(
      [this, options = std::move(options)]() mutable { return build_window(std::move(options)); });
  return result ? *result : tl::unexpected(loop_not_running());
}

// Runs on the main thread. The context is null until build() has made it, and stays null in a
// second instance, where build() returns early.
common::Result<void, HostError> GtkHost::build_window(WindowOptions options) {
  if (m_context == nullptr)
    return tl::unexpected(HostError{HostError::Kind::NotRunning, "the window host was not built"});
  if (find(options.label)) return tl::unexpected(label_in_use(options.label));
  // Comes before the first widget of this window exists, so that it is styled with the light theme
  // from the start.
  if (options.light_theme) prefer_light_theme_once();

  auto window = std::make_unique<Window>();
  // `w` refers to the Window on the heap, not to the unique_ptr. Its address therefore stays the
  // same when the pointer moves into m_windows, and the signal handlers can keep it as their data.
  Window& w = *window;
  w.host = this;
  w.label = options.label;
  // All three must hold: a state file, a callback to ask, and its yes for this label.
  w.remember = m_state_file && m_setup.remember_window && m_setup.remember_window(options.label);
  w.widget = new_toplevel(options);
  w.view = new_web_view(options);
  paint_background(w, options);
  gtk_container_add(GTK_CONTAINER(w.widget), GTK_WIDGET(w.view));
  connect_signals(w, options);

  // Taken out before `options` is moved into the window. The window gets its options and its place
  // in the map before present_new, because loading and showing can raise signals whose handlers
  // read w.options or look the label up.
  std::string url = options.url;
  bool visible = options.visible;
  w.options = std::move(options);
  m_windows.emplace(w.label, std::move(window));
  present_new(w, url, visible);
  return {};
}

void GtkHost::prefer_light_theme_once() {
  // Once per host: later windows do not overwrite the theme settings again.
  if (m_light_theme_set) return;
  prefer_light_theme();
  m_light_theme_set = true;
}

GtkWidget* GtkHost::new_toplevel(const WindowOptions& options) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(widget);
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
  return widget;
}

WebKitWebView* GtkHost::new_web_view(const WindowOptions& options) {
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(m_context.get()));
  if (options.resizable) {
    // The minimum is set on the view, and the toplevel cannot shrink below what its child asks
    // for. A side that was not given is passed as -1, which leaves it to GTK: a minimum width of
    // 400 alone requests 400 by -1.
    if (options.min_width || options.min_height) {
      gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(options.min_width.value_or(-1)),
                                  static_cast<int>(options.min_height.value_or(-1)));
    }
  } else {
    // A window that cannot be resized takes the size of its content.
    gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(options.width),
                                static_cast<int>(options.height));
  }
  return view;
}

void GtkHost::paint_background(Window& w, const WindowOptions& options) {
  if (options.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(w.widget);
    // The visual has to be set before the window is realized, hence before present_new shows it.
    // On a screen without an alpha visual the window keeps its default one.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w.widget, visual);
    gtk_widget_set_app_paintable(w.widget, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w.view, &clear);
    return;
  }
  // Reached only by windows that are not transparent: transparency wins over a background colour.
  if (!options.background_rgba) return;
  GdkRGBA colour = rgba_of(*options.background_rgba);
  webkit_web_view_set_background_color(w.view, &colour);
  glib::ObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  glib::StringPtr rule(g_strdup_printf(
      "window { background-color: rgba(%d,%d,%d,%.3f); }", static_cast<int>(colour.red * 255),
      static_cast<int>(colour.green * 255), static_cast<int>(colour.blue * 255), colour.alpha));
  gtk_css_provider_load_from_data(css.get(), rule.get(), -1, nullptr);
  // The provider is added to this window's own style context, so other windows keep their colours.
  // The context takes its own reference, and `css` can be dropped at the end of the scope.
  gtk_style_context_add_provider(gtk_widget_get_style_context(w.widget), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Every handler gets &w as its data, which is what on_destroy and ~GtkHost match on to disconnect
// them. The "realize" handler must be connected before the window is first shown, since showing
// realizes it.
void GtkHost::connect_signals(Window& w, const WindowOptions& options) {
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
}

void GtkHost::present_new(Window& w, const std::string& url, bool visible) {
  // The geometry is restored before the window is shown, so it does not first appear at its
  // default place. Without `remember` the store is not consulted.
  bool restored = w.remember && restore_geometry(w);
  webkit_web_view_load_uri(w.view, url.c_str());
  gtk_widget_show(GTK_WIDGET(w.view));
  // A remembered window that was visible comes back visible; a remembered hidden state hides nothing.
  if (visible || (restored && w.geometry.visible)) gtk_widget_show(w.widget);
}

void GtkHost::on_realize(GtkWidget* widget, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr) return;
  // With GDK_FUNC_ALL the other bits are the functions taken away.
  int functions = GDK_FUNC_ALL;
  // Adding a bit here removes that function: not minimizable but maximizable gives ALL | MINIMIZE,
  // which is everything except minimizing.
  if (!w->options.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (!w->options.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(functions));
}

// A close asked for through the window manager. TRUE stops it; FALSE lets GTK go on to destroy the
// widget, which leads to on_destroy. The geometry is saved here, while the widget still exists.
gboolean GtkHost::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->options.closable) return TRUE;
  w->host->save_geometry(*w);
  w->closed_by_user = true;
  return FALSE;
}

// Reached both after on_delete and from destroy(). What is needed later is copied first, because
// erasing the map entry frees the Window. The view's handlers are disconnected before that, as a
// view that outlives its window would call them with a dangling pointer.
void GtkHost::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GtkHost* host = w->host;
  bool by_user = w->closed_by_user;
  std::string label = w->label;
  g_signal_handlers_disconnect_by_data(w->view, w);
  host->m_windows.erase(label);  // `w` is gone from here on
  // Only a last window closed by the user asks for the exit, and without a code. One removed
  // through destroy() leaves the program running with no windows.
  if (by_user && host->m_windows.empty()) host->close_request(std::nullopt);
}

bool GtkHost::has_window(const std::string& label) {
  // False also when the main thread could not run the check, so it does not prove that the label
  // is free.
  return on_main<bool>([this, label] { return find(label) != nullptr; }).value_or(false);
}

std::vector<std::string> GtkHost::window_labels() {
  return on_main<std::vector<std::string>>([this] {
           std::vector<std::string> labels;
           // In label order, as the map is sorted; the list is empty when the main thread could
           // not be asked.
           for (const auto& [label, window] : m_windows) labels.push_back(label);
           return labels;
         })
      .value_or(std::vector<std::string>{});
}

bool GtkHost::is_visible(const std::string& label) {
  return on_main<bool>([this, label] {
           Window* w = find(label);
           // This is GTK's shown flag: a minimized window still counts as visible.
           return w != nullptr && gtk_widget_get_visible(w->widget);
         })
      .value_or(false);
}

common::Result<void, HostError> GtkHost::show(const std::string& label) {
  return with_window(label, [](Window& w) { gtk_widget_show(w.widget); });
}

common::Result<void, HostError> GtkHost::hide(const std::string& label) {
  // The Window and its page are kept, so a later show() brings back the same content.
  return with_window(label, [](Window& w) { gtk_widget_hide(w.widget); });
}

common::Result<void, HostError> GtkHost::focus(const std::string& label) {
  // Presenting would also show a hidden window; a hidden one stays hidden.
  return with_window(label, [](Window& w) {
    if (gtk_widget_get_visible(w.widget)) gtk_window_present(GTK_WINDOW(w.widget));
  });
}

common::Result<void, HostError> GtkHost::unminimize(const std::string& label) {
  return with_window(label, [](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.widget)); });
}

common::Result<void, HostError> GtkHost::destroy(const std::string& label) {
  return with_window(label, [this](Window& w) {
    // gtk_widget_destroy emits no "delete-event", so on_delete does not save the geometry on this
    // road. `w` is dangling once the call below returns.
    save_geometry(w);
    gtk_widget_destroy(w.widget);  // on_destroy forgets the window
  });
}

common::Result<void, HostError> GtkHost::set_icon(const std::string& label, const Icon& icon) {
  // A bad icon is refused on the calling thread, before anything is handed to the main one.
  if (auto checked = check_icon(icon); !checked) return checked;
  return with_window(label, [icon](Window& w) {
    // g_bytes_new copies the pixels and the pixbuf holds on to that copy, so the icon's own buffer
    // may go. A row is width * 4 bytes, one each for red, green, blue and alpha: 32 by 32 pixels
    // have rows of 128 bytes, 4096 in all.
    glib::BytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    glib::ObjectPtr<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
    gtk_window_set_icon(GTK_WINDOW(w.widget), pixbuf.get());
  });
}

common::Result<void, HostError> GtkHost::print(const std::string& label) {
  return with_window(label, [this, label](Window&) {
    // The dialog runs a loop of its own: it is opened after the caller's handler has returned.
    run_on_main([this, label] {
      // Looked up again by label, since the window may have closed while this work was queued.
      // Success from print() therefore means that the window existed when asked, not that anything
      // was printed.
      Window* w = find(label);
      if (w == nullptr) return;
      glib::ObjectPtr<WebKitPrintOperation> operation(webkit_print_operation_new(w->view));
      webkit_print_operation_run_dialog(operation.get(), GTK_WINDOW(w->widget));
    });
  });
}

}  // namespace platform::gtk
