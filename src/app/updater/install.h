#pragma once
#include "app/app.h"
#include "app/updater/state.h"

namespace updater {

// Starts the installation of a kept update without waiting for it.
void spawn_install_task(app::AppHandle app, Update update);

}  // namespace updater
