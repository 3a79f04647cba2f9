// The process entry: the program on GTK and WebKitGTK, with the freedesktop shell and folders.
#include <memory>
#include <string>
#include <vector>

#include "app/run.h"
#include "platform/linux/gtk_host.h"
#include "platform/linux/xdg.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  app::Platform platform;
  platform.build_host = [args](const platform::HostSetup& setup) {
    return platform::gtk::build_gtk_host(setup, args);
  };
  platform.shell = std::make_shared<platform::xdg::XdgShell>();
  platform.folders = std::make_shared<platform::xdg::XdgFolders>();
  app::run(std::move(platform));
}
