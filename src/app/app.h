#pragma once
// The application handle: what every task copies to reach the windows, the shared states, the
// runtime and the platform services.
#include <memory>
#include <string>

#include "app/state_registry.h"
#include "common/runtime.h"
#include "platform/credential_store.h"
#include "platform/shell.h"
#include "platform/window_host.h"

namespace app {

struct Services {
  std::shared_ptr<platform::WindowHost> host;
  std::shared_ptr<platform::CredentialStore> credentials;
  std::shared_ptr<platform::Shell> shell;
  std::shared_ptr<platform::Folders> folders;
};

class App {
 public:
  App(std::shared_ptr<common::Runtime> runtime, Services services, std::string app_id);

  common::Runtime& runtime() { return *m_runtime; }
  asio::any_io_executor executor() { return m_runtime->executor(); }
  StateRegistry& states() { return m_states; }
  platform::WindowHost& host() { return *m_services.host; }
  platform::CredentialStore& credentials() { return *m_services.credentials; }
  platform::Shell& shell() { return *m_services.shell; }
  platform::Folders& folders() { return *m_services.folders; }
  const Services& services() const { return m_services; }
  const std::string& app_id() const { return m_app_id; }

 private:
  std::shared_ptr<common::Runtime> m_runtime;
  Services m_services;
  std::string m_app_id;
  StateRegistry m_states;
};

using AppHandle = std::shared_ptr<App>;

}  // namespace app
