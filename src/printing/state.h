#pragma once
// The printer choices and the file they are kept in.
#include <filesystem>

#include "common/locked.h"

namespace printing {

struct Settings {};

struct State {
  std::filesystem::path settings_path;
  common::Locked<Settings> settings;
};

}  // namespace printing
