/*
 * Hands the synchronisation loop to the application's executor as a detached task, passing on its
 * server pointer and settings.
 */
#include "app/sync_task.h"

#include "server/server.h"

namespace app {

void spawn_sync_loop(const AppHandle& app, std::shared_ptr<server::Server> server,
                     offline::sync::LoopSettings settings) {
  common::spawn_detached(app->executor(), offline::sync::sync_loop(std::move(server), std::move(settings)));
}

}  // namespace app
