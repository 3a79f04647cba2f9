#pragma once
// The printer choices of the run and the file they are kept in.
#include <filesystem>

#include "common/async.h"
#include "common/locked.h"
#include "printing/settings.h"

namespace printing {

struct State {
  State(asio::any_io_executor executor, std::filesystem::path settings_path, Settings settings)
      : settings_path(std::move(settings_path)),
        settings(std::move(settings)),
        save_lock(std::move(executor)) {}

  std::filesystem::path settings_path;
  // Held only to copy the value out or to replace it.
  common::Locked<Settings> settings;
  // One save at a time, across the file's write and rename and the replacement in memory, so that
  // the file and the value in memory always end up the same.
  common::AsyncMutex save_lock;
};

}  // namespace printing
