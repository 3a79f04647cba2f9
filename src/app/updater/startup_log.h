#pragma once
// The start-up log: one line per event of a start, in "startup.log" of the log folder.
#include <cstdint>
#include <string_view>

#include "app/app.h"

namespace updater {

// Before each append the file is deleted when it has grown past this many bytes.
inline constexpr uintmax_t STARTUP_LOG_LIMIT = 262'144;

// Appends "<UTC time> <message>\n". Every failure is silent: the line is lost.
void log_startup(const app::AppHandle& app, std::string_view message);

}  // namespace updater
