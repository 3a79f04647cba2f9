#pragma once
// The updater's shared state: the update kept by the hourly check, the page-loaded wake-up,
// the status that the updater page and the web client poll, and the start-up gate flag.
#include <atomic>
#include <optional>
#include <string>

#include "common/async.h"
#include "common/locked.h"

namespace updater {

// An update that the manifest check found.
struct Update {
  std::string version;
};

struct UpdateStatus {
  std::string stage;                // empty until the gate sets one
  std::optional<unsigned> percent;  // 0 to 100, while downloading with a known size
  std::optional<std::string> version;
  bool pending = false;  // a found update waits for the web client
};

struct State {
  explicit State(asio::any_io_executor executor) : wake(std::move(executor)) {}

  common::Locked<std::optional<Update>> update;
  common::Notify wake;
  common::Locked<UpdateStatus> status;
  std::atomic<bool> gate_active{false};
};

}  // namespace updater
