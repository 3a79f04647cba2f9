#pragma once
// The program's icon on its windows.
#include <filesystem>
#include <optional>
#include <string>

#include "app/app.h"
#include "platform/window_host.h"

namespace windows {

// The program's icon, read once; none when the program has no icon file beside it.
const std::optional<platform::Icon>& app_icon();
// Decodes a PNG file into RGBA points; none when it is missing or not a usable PNG.
std::optional<platform::Icon> load_png_icon(const std::filesystem::path& file);

// Hands the icon to the main thread for the window and returns; errors are ignored.
void apply_app_icon(const app::AppHandle& app, const std::string& label);
// Sets the icon on the window; runs on the main thread. Without an icon the window keeps the host's.
void set_window_icons(platform::WindowHost& host, const std::string& label);

}  // namespace windows
