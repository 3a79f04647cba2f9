#pragma once
// The updater's shared state: the update kept by the hourly check, the page-loaded wake-up,
// the status that the updater page and the web client poll, and the start-up gate flag.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/async.h"
#include "common/locked.h"

namespace updater {

class Updater;

// A newer version that the manifest announced, with what the updater needs to install it.
struct Update {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;        // the package
  std::string signature;  // the base64 text of the package's minisign signature file
  // The updater that found it, which downloads, checks and installs it.
  std::shared_ptr<const Updater> updater;
};

struct UpdateStatus {
  std::string stage;                // empty until the gate sets one
  std::optional<unsigned> percent;  // 0 to 100, while downloading with a known size
  std::optional<std::string> version;
  bool pending = false;  // a found update waits for the web client
};

// Every writer holds the status mutex for its write only; the update mutex and the status mutex are
// never held together.
struct State {
  explicit State(asio::any_io_executor executor) : wake(std::move(executor)) {}

  common::Locked<std::optional<Update>> update;
  // Notified when the updater page has finished loading; waited for once, by the gate.
  common::Notify wake;
  common::Locked<UpdateStatus> status;
  // Set while the start-up gate keeps the program alive without windows.
  std::atomic<bool> gate_active{false};
};

// Writes the stage, changing nothing else.
void set_stage(State& state, std::string_view stage);
void set_stage_connecting(State& state);
// Under one hold: stage "idle", no version, no percent, pending false.
void set_idle(State& state);

}  // namespace updater
