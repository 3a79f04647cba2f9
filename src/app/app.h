#pragma once
// The application handle: what every task copies to reach the windows, the shared states, the
// runtime and the platform services.
#include <memory>
#include <string>

#include "app/state_registry.h"
#include "app/updater/clock.h"
#include "common/result.h"
#include "common/runtime.h"
#include "platform/credential_store.h"
#include "platform/installer.h"
#include "platform/printer_device.h"
#include "platform/serial_ports.h"
#include "platform/shell.h"
#include "platform/spooler.h"
#include "platform/window_host.h"

namespace app {

struct Services {
  std::shared_ptr<platform::WindowHost> host;
  std::shared_ptr<platform::CredentialStore> credentials;
  std::shared_ptr<platform::Shell> shell;
  std::shared_ptr<platform::Folders> folders;
  std::shared_ptr<platform::Spooler> spooler;
  std::shared_ptr<platform::SerialPorts> serial_ports;
  std::shared_ptr<platform::PrinterDevices> printer_devices;
  // Starts an update's installer; without one the program installs no update.
  std::shared_ptr<platform::Installer> installer;
  // The clock of the update gate's waits; the steady clock when absent.
  std::shared_ptr<updater::Clock> clock;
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
  // The printing services; a run that prints without them is a broken invariant.
  platform::Spooler& spooler() { return required(m_services.spooler, "spooler"); }
  platform::SerialPorts& serial_ports() { return required(m_services.serial_ports, "serial ports"); }
  platform::PrinterDevices& printer_devices() {
    return required(m_services.printer_devices, "printer devices");
  }
  updater::Clock& clock() { return *m_services.clock; }
  const Services& services() const { return m_services; }
  const std::string& app_id() const { return m_app_id; }

 private:
  template <class T>
  static T& required(const std::shared_ptr<T>& service, const char* name) {
    if (!service) common::fatal(std::string("no ") + name + " service was given to the application");
    return *service;
  }

  std::shared_ptr<common::Runtime> m_runtime;
  Services m_services;
  std::string m_app_id;
  StateRegistry m_states;
};

using AppHandle = std::shared_ptr<App>;

}  // namespace app
