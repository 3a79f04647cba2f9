#pragma once
// The setup step: builds and registers the shared states and opens the first window. Runs once on
// the main thread when the event loop is ready, before any window exists.
#include "app/app.h"
#include "app/startup_settings.h"
#include "common/result.h"

namespace app {

common::Result<void> setup_app(const AppHandle& app, const StartupSettings& settings);

// The built-in address without its trailing "/" characters.
std::string without_trailing_slashes(std::string url);

}  // namespace app
