#pragma once
// The update gate: the small updater window shown before the main window, the check for a signed
// update at start-up (installed at once when found), the main window opened afterwards, and the
// hourly check that keeps a found update for the web client.
//
// The start-up timeline, from the end of the first wait (the updater page loaded, or 3 s):
//   probe the backend ("connecting" at least 700 ms), then, when it answered, check the manifest
//   ("checking" at least 700 ms), then "starting" (or "offline") for 700 ms, "idle", and "main".
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app.h"
#include "app/updater/updater.h"
#include "common/result.h"
#include "platform/window_host.h"

namespace updater {

// The waits of the timeline.
inline constexpr std::chrono::milliseconds FIRST_WAIT{3000};
inline constexpr std::chrono::milliseconds STAGE_FLOOR{700};
inline constexpr std::chrono::milliseconds MAIN_ATTEMPT_GAP{600};
inline constexpr int MAIN_ATTEMPTS = 3;
inline constexpr std::chrono::milliseconds BROKEN_SHOWN{4000};
inline constexpr std::chrono::milliseconds HOURLY{3'600'000};

// The "updater" window at "/_updater": 272 x 282, transparent, undecorated, no taskbar button,
// centred, hidden until its page has loaded. Succeeds at once when it exists.
common::Result<void, platform::HostError> open_updater_window(const app::AppHandle& app);
// Its page-load handler: once loaded, shows and focuses the window and wakes the gate.
void show_updater_window(const app::AppHandle& app, platform::PageLoad load);

// Starts the gate as a task of the runtime; nobody waits for it.
void spawn_update_gate(const app::AppHandle& app, std::shared_ptr<const Updater> updater);
// Never ends by itself: after start-up it stays in the hourly check.
asio::awaitable<void> update_gate(app::AppHandle app, std::shared_ptr<const Updater> updater);

// Makes "main" available (three attempts, 600 ms apart), ends the start-up gate and closes the
// updater window; true then. After three failed attempts: "broken" for 4 s, then the program is
// asked to end with exit code 1, and false.
asio::awaitable<bool> open_main_window(app::AppHandle app);

}  // namespace updater
