#pragma once
// HTML documents printed through a window of their own: the document waits in `Prints` until its
// window fetches its page, and the window asks for the print dialog once the page has loaded.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "common/locked.h"
#include "common/result.h"
#include "platform/window_host.h"

namespace windows {

// Documents waiting for their print window: identifier (a UUID) -> document. Held only to put a
// document in or to take one out.
struct Prints {
  common::Locked<std::map<std::string, std::string, std::less<>>> documents;
};

inline constexpr std::string_view PRINT_WINDOW_PREFIX = "print-";

// The registered documents, registered now when no request did it before.
Prints& prints(app::App& app);

// Stores the document under a new identifier and builds the window "print-" + identifier on its
// page; waits for the host. A failed build leaves the document stored.
common::Result<void, platform::HostError> open_print_window(const app::AppHandle& app, std::string document);

// The page-load handler of a print window: each finished load asks for the print dialog; errors
// of that request are dropped.
void print_when_loaded(platform::WindowHost& host, const std::string& label, platform::PageLoad load);

}  // namespace windows
