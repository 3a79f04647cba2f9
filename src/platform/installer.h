#pragma once
// Starting the installer of a downloaded and verified update: the one step of an update that
// belongs to the platform.
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace platform {

class Installer {
 public:
  virtual ~Installer() = default;
  // Starts the package's installer with the arguments, detached from the program, and returns once
  // it runs. The program ends right after; the installer does the rest on its own.
  virtual common::Result<void> start(const std::filesystem::path& package,
                                     const std::vector<std::string>& arguments) = 0;
};

}  // namespace platform
