#include "app/updater/install.h"

namespace updater {

void spawn_install_task(app::AppHandle, Update) {
  // Installation arrives with the updater; until then a kept update is only taken.
}

}  // namespace updater
