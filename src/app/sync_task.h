#pragma once
// Starting the synchronisation loop for the whole run.
#include <memory>

#include "app/app.h"
#include "offline/sync.h"

namespace server {
struct Server;
}

namespace app {

// Starts the loop as a task of the application's runtime and returns at once; the task is never
// awaited or stopped and ends with the process.
void spawn_sync_loop(const AppHandle& app, std::shared_ptr<server::Server> server,
                     offline::sync::LoopSettings settings = {});

}  // namespace app
