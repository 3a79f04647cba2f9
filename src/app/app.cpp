/*
 * Takes over the runtime and services, and puts in a steady clock when none is given.
 */
#include "app/app.h"

namespace app {

App::App(std::shared_ptr<common::Runtime> runtime, Services services, std::string app_id)
    : m_runtime(std::move(runtime)), m_services(std::move(services)), m_app_id(std::move(app_id)) {
  if (!m_services.clock) m_services.clock = updater::steady_clock();
}

}  // namespace app
