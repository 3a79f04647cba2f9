#pragma once
// Installing a found update: the download with its progress, the signature check and the start of
// the installer, after which the program ends with exit code 0; on failure, back to the main window.
#include <boost/asio/awaitable.hpp>

#include "app/app.h"
#include "app/updater/state.h"

namespace updater {

enum class InstallOutcome {
  Failed,            // "failed" was shown and the main window is back
  InstallerStarted,  // the program is ending with exit code 0
};

// Starts the installation of a kept update without waiting for it.
void spawn_install_task(app::AppHandle app, Update update);
// The installation that the web client asked for: the updater window in front of the others,
// hidden meanwhile; after a failure the windows that were open are shown again.
asio::awaitable<void> run_install_task(app::AppHandle app, Update update);
asio::awaitable<InstallOutcome> download_and_install(app::AppHandle app, Update update);

}  // namespace updater
