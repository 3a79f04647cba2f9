// Where windows go on the monitors, and the window-geometry store: a remembered window comes back
// with its size, position and state, and is saved when it closes or the program ends.
#include <algorithm>

#include "platform/linux/gtk_host_impl.h"
#include "platform/linux/placement.h"

namespace platform::gtk {

namespace {

bool on_some_monitor(int x, int y, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
  constexpr int VISIBLE_PART = 48;  // enough of the window to grab it
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    int left = std::max(x, area.x);
    int right = std::min(x + width, area.x + area.width);
    int top = std::max(y, area.y);
    int bottom = std::min(y + height, area.y + area.height);
    if (right - left >= VISIBLE_PART && bottom - top >= VISIBLE_PART) return true;
  }
  return false;
}

}  // namespace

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
  // A state that cannot be saved only costs the window its place at the next start.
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

}  // namespace platform::gtk
