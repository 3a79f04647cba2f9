/*
 * Checks on the calling thread that the window exists, then looks up the icon and sets it in a
 * closure passed to the host's main thread.
 */
#include "app/windows/icon.h"

#include "app/config.h"

namespace windows {

void apply_app_icon(const app::AppHandle& app, const std::string& label) {
  if (!app->host().has_window(label)) return;
  // The queued closure must not keep the application alive; if it is gone by then, nothing
  // happens.
  std::weak_ptr<app::App> weak = app;
  app->host().run_on_main([weak, label] {
    if (auto app = weak.lock()) set_window_icons(*app, label);
  });
}

void set_window_icons(app::App& app, const std::string& label) {
  auto context = app.states().try_get<app::StartupContext>();
  if (!context || !context->default_icon) return;
  (void)app.host().set_icon(label, *context->default_icon);
}

}  // namespace windows
