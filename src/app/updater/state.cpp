/*
 * Changes the shared update status: set_stage leaves version, percent and pending as they were,
 * while set_idle clears them along with the stage.
 */
#include "app/updater/state.h"

namespace updater {

void set_stage(State& state, std::string_view stage) {
  state.status.with([&](UpdateStatus& status) { status.stage = std::string(stage); });
}

void set_stage_connecting(State& state) {
  set_stage(state, "connecting");
}

void set_idle(State& state) {
  state.status.with([](UpdateStatus& status) {
    status.stage = "idle";
    status.version.reset();
    status.percent.reset();
    status.pending = false;
  });
}

}  // namespace updater
