#pragma once
// The program's icon on its windows: the default icon of the built-in configuration.
#include <string>

#include "app/app.h"
#include "platform/window_host.h"

namespace windows {

// Hands the icon to the main thread for the window and returns; errors are ignored.
void apply_app_icon(const app::AppHandle& app, const std::string& label);
// Sets the icon on the window; runs on the main thread. Without an icon the window keeps the host's.
void set_window_icons(app::App& app, const std::string& label);

}  // namespace windows
