/*
 * Runs the start-up sequence and the repeated update check after it. update_gate is a detached
 * task that probes the server, asks the Updater for a newer version and either hands it to
 * download_and_install or opens the main window. Its stages go into State's status, while the
 * page-load handler of the small window ends the gate's first wait through State's wake.
 * install.cpp calls back into open_updater_window and open_main_window, so both must cope with
 * windows that already exist.
 */
#include "app/updater/gate.h"

#include <cstdlib>

#include "app/config.h"
#include "app/updater/install.h"
#include "app/updater/startup_log.h"
#include "app/windows/app_window.h"
#include "app/windows/icon.h"
#include "offline/sync.h"
#include "server/server.h"

namespace updater {

namespace {

constexpr const char* UPDATER_LABEL = "updater";
constexpr const char* MAIN_LABEL = "main";

std::string with_ms(std::string message, uint64_t ms) {
  return message + " (" + std::to_string(ms) + " ms)";
}

// Every hour: a found update is kept for the web client, which offers it; nothing is logged.
// It holds no application handle: the application owns the runtime that keeps this task, so a
// strong hold would keep both alive for ever once everyone else has let go of them.
asio::awaitable<void> hourly_check(std::shared_ptr<State> state, std::shared_ptr<Clock> clock,
                                   std::shared_ptr<const Updater> updater) {
  for (;;) {  // for the whole run, one check an hour
    co_await clock->sleep(HOURLY);
    auto checked = co_await updater->check();
    // A failed check and a check without news are treated alike, and an update kept by an earlier
    // round stays in place.
    if (!checked || !*checked) continue;
    // Copied before the update is moved away, because the status needs the version too. The update
    // is stored first and pending raised second, so that pending is not announced ahead of it.
    std::string version = (*checked)->version;
    state->update.with([&](std::optional<Update>& kept) { kept = std::move(**checked); });
    state->status.with([&](UpdateStatus& status) {
      status.pending = true;
      status.version = std::move(version);
    });
  }
}

void spawn_hourly_check(const app::AppHandle& app, std::shared_ptr<const Updater> updater) {
  common::spawn_detached(app->executor(),
                         hourly_check(app->states().get<State>(), app->services().clock, std::move(updater)));
}

}  // namespace

common::Result<void, platform::HostError> open_updater_window(const app::AppHandle& app) {
  platform::WindowHost& host = app->host();
  if (host.has_window(UPDATER_LABEL)) return {};
  platform::WindowOptions options{
      .label = UPDATER_LABEL,
      .url = windows::app_url("/_updater"),
      .title = std::string(app::PRODUCT_NAME),
      .width = 272,
      .height = 282,
      .resizable = false,
      .minimizable = false,
      .maximizable = false,
      .visible = false,
      .transparent = true,
      .decorations = false,
      .skip_taskbar = true,
      .shadow = false,
      .center = true,
  };
  // The callback is stored with the window, so it captures a weak handle: a strong one could keep
  // the application alive through its own window.
  std::weak_ptr<app::App> weak = app;
  options.on_page_load = [weak](const std::string&, platform::PageLoad load) {
    if (auto app = weak.lock()) show_updater_window(app, load);
  };
  auto built = host.open_window(std::move(options));
  if (!built) return built;
  windows::apply_app_icon(app, UPDATER_LABEL);
  return {};
}

void show_updater_window(const app::AppHandle& app, platform::PageLoad load) {
  if (load != platform::PageLoad::Finished) return;
  (void)app->host().show(UPDATER_LABEL);
  (void)app->host().focus(UPDATER_LABEL);
  // Ends the gate's first wait early; without this call the gate goes on after FIRST_WAIT.
  if (auto state = app->states().try_get<State>()) state->wake.notify();
}

void spawn_update_gate(const app::AppHandle& app, std::shared_ptr<const Updater> updater) {
  common::spawn_detached(app->executor(), update_gate(app, std::move(updater)));
}

// The parameters are taken by value because the task is detached: the coroutine frame has to own
// them after spawn_update_gate has returned.
asio::awaitable<void> update_gate(app::AppHandle app, std::shared_ptr<const Updater> updater) {
  auto state = app->states().get<State>();
  Clock& clock = app->clock();

  co_await clock.wait(state->wake, FIRST_WAIT);
  Clock::time_point t0 = clock.now();
  bool online = true;
  if (auto server = app->states().try_get<server::Server>()) {
    // The gate's probe leaves the offline store's online flag alone.
    online = co_await offline::sync::probe_health(*server);
  }
  log_startup(app, with_ms(std::string("online ") + (online ? "true" : "false"), elapsed_ms(clock, t0)));
  // The floor counts from the start of the stage, so it is no extra delay: a probe of 200 ms is
  // followed by 500 ms of waiting, one of 900 ms by none.
  co_await sleep_until(clock, t0 + STAGE_FLOOR);

  if (online) {
    set_stage(*state, "checking");
    Clock::time_point t1 = clock.now();
    auto checked = co_await updater->check();
    uint64_t ms = elapsed_ms(clock, t1);
    if (!checked) {
      log_startup(app, with_ms("update check failed: " + checked.error().message, ms));
    } else if (!*checked) {
      log_startup(app, with_ms("no update", ms));
    } else {
      log_startup(app, with_ms("update " + (*checked)->version + " found", ms));
    }
    co_await sleep_until(clock, t1 + STAGE_FLOOR);
    if (checked && *checked) {
      // Returns only after a failure, with "main" already open.
      if (co_await download_and_install(app, std::move(**checked)) == InstallOutcome::InstallerStarted) {
        co_return;
      }
      // The main window has been dealt with already, so the normal start below is skipped and just
      // the hourly check remains to be started.
      spawn_hourly_check(app, std::move(updater));
      co_return;
    }
  }

  set_stage(*state, online ? "starting" : "offline");
  co_await clock.sleep(STAGE_FLOOR);
  set_idle(*state);
  co_await open_main_window(app);
  spawn_hourly_check(app, std::move(updater));
}

asio::awaitable<bool> open_main_window(app::AppHandle app) {
  auto state = app->states().get<State>();
  platform::WindowHost& host = app->host();
  for (int attempt = 1; attempt <= MAIN_ATTEMPTS; ++attempt) {
    if (host.has_window(MAIN_LABEL)) break;
    auto opened = windows::open_app_window(app, MAIN_LABEL, "/");
    if (opened) {
      log_startup(app, "main window opened");
      // Goes round again so that has_window confirms the window; after the last attempt the test
      // below the loop decides instead.
      continue;
    }
    log_startup(app, "main window, attempt " + std::to_string(attempt) + ": " + opened.error().message);
    co_await app->clock().sleep(MAIN_ATTEMPT_GAP);
  }
  if (host.has_window(MAIN_LABEL)) {
    // Hidden when an installation that the web client started has failed.
    (void)host.show(MAIN_LABEL);
    state->gate_active.exchange(false);
    // The updater window goes last: main exists and has been told to show by now, so the program
    // is not left without a window in between.
    if (host.has_window(UPDATER_LABEL)) (void)host.destroy(UPDATER_LABEL);
    co_return true;
  }
  set_stage(*state, "broken");
  co_await app->clock().sleep(BROKEN_SHOWN);
  // The exit carries a code, so the start-up gate lets it through.
  if (!host.exit(1)) std::_Exit(1);
  co_return false;
}

}  // namespace updater
