#pragma once
// The application windows and what their web content may do: stay inside the program, open a new
// application window, fetch a backend document, or hand a link to the system.
#include <string>
#include <string_view>

#include "app/app.h"
#include "common/result.h"
#include "platform/window_host.h"

namespace windows {

// The address of a path of the program's own pages: "vq://localhost" followed by the path.
std::string app_url(std::string_view path);
// The program's own content: about, blob, data and vq URLs, and http on the host vq.localhost.
bool is_app_url(std::string_view url);
// Hands tel, http, https and mailto links to the system's default handler; ignores the rest.
void open_outside(app::App& app, std::string_view url);

// Builds one application window at the path; fails with the host's error (a label in use, say).
common::Result<void, platform::HostError> open_app_window(const app::AppHandle& app, const std::string& label,
                                                          std::string_view path);
// A window "page-" + a new UUID at the path (with its query); errors are dropped.
void open_page_window(const app::AppHandle& app, std::string_view target);
// The same, as a task on the runtime, so that the caller does not wait for the window.
void spawn_page_window(const app::AppHandle& app, std::string target);

// Handlers of every application window.
bool allow_or_open_outside(app::App& app, std::string_view url);
void on_new_window(const app::AppHandle& app, std::string_view url);
void on_page_load(const std::string& label, platform::PageLoad load);

}  // namespace windows
