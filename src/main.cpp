// The process entry: the program on GTK and WebKitGTK, with the Secret Service, CUPS, the serial
// ports and the freedesktop shell and folders.
#include <memory>
#include <string>
#include <vector>

#include "app/run.h"
#include "common/memory.h"
#include "common/private_files.h"
#include "platform/linux/cups_spooler.h"
#include "platform/linux/detached_installer.h"
#include "platform/linux/gtk_host.h"
#include "platform/linux/secret_store.h"
#include "platform/linux/serial_ports.h"
#include "platform/linux/xdg.h"

#ifdef VENTARO_LOOPBACK_OVERRIDES
#include "loopback_overrides.h"
#endif

int main(int argc, char** argv) {
  common::make_new_files_private();
  common::map_large_blocks();
  std::vector<std::string> args(argv, argv + argc);
  app::Platform platform;
  platform.build_host = [args](const platform::HostSetup& setup) {
    return platform::gtk::build_gtk_host(setup, args);
  };
  platform.credentials = std::make_shared<platform::SecretServiceStore>();
#ifdef VENTARO_LOOPBACK_OVERRIDES
  if (auto bound = loopback::credential_bound())
    platform.credentials = std::make_shared<platform::SecretServiceStore>(*bound);
#endif
  platform.shell = std::make_shared<platform::xdg::XdgShell>();
  platform.folders = std::make_shared<platform::xdg::XdgFolders>();
  platform.spooler = std::make_shared<platform::CupsSpooler>();
  platform.serial_ports = std::make_shared<platform::LinuxSerialPorts>();
  platform.printer_devices = std::make_shared<platform::CupsPrinterDevices>();
  platform.installer = std::make_shared<platform::DetachedInstaller>();
#ifdef VENTARO_LOOPBACK_OVERRIDES
  platform.adjust_configuration = loopback::apply_environment;
#endif
  app::run(std::move(platform));
}
