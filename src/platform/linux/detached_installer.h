#pragma once
// The installer of an update on Linux: the verified package is itself an executable installer
// (a script or a program), run in a session of its own so that it outlives the program.
#include "platform/installer.h"

namespace platform {

class DetachedInstaller : public Installer {
 public:
  // Makes the package executable for its owner only and starts it with its standard streams on
  // /dev/null; fails when it cannot be executed.
  common::Result<void> start(const std::filesystem::path& package,
                             const std::vector<std::string>& arguments) override;
};

}  // namespace platform
