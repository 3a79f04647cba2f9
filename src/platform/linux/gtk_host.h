#pragma once
// The window host over GTK 3 and WebKitGTK: a GtkApplication (one running instance per application
// identifier), webview windows by label, the private scheme "vq" answered asynchronously, and the
// window-geometry store.
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/window_host.h"

namespace platform::gtk {

// Builds the host on the calling thread, which becomes the main thread. `args` are the program's
// arguments: a second start hands them to the running instance when it runs, and returns 0.
// Fails when there is no display or the application cannot register.
common::Result<std::shared_ptr<WindowHost>> build_gtk_host(const HostSetup& setup,
                                                           std::vector<std::string> args);

}  // namespace platform::gtk
