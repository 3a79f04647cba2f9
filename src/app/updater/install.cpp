/*
 * Carries out an installation from download to installer start and reports progress through the
 * shared status. run_install_task serves a running program: it swaps the open windows for the
 * updater window, then awaits download_and_install, which the start-up gate calls directly. That
 * function ends the program on success; on failure it shows the failed stage briefly and goes back
 * to the main window.
 */
#include "app/updater/install.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "app/updater/gate.h"
#include "app/updater/startup_log.h"
#include "app/updater/updater.h"

namespace updater {

namespace {

constexpr std::chrono::milliseconds FAILED_SHOWN{1500};

// Download with progress, "installing", signature check, installer start.
asio::awaitable<common::Result<void>> fetch_check_and_start(std::shared_ptr<State> state,
                                                            const Update& update) {
  if (!update.updater) co_return common::fail("the update has no updater");
  // Lives in the coroutine frame, so the observer's reference to it stays valid during the awaited
  // download. With a total of 1000 bytes, two pieces of 300 report 30 and then 60 percent.
  uint64_t received = 0;
  // Named: GCC 12 destroys a lambda temporary of a co_await expression twice.
  ChunkObserver on_chunk = [&state, &received](size_t length, std::optional<uint64_t> total) {
    received += length;
    std::optional<unsigned> percent = download_percent(received, total);
    state->status.with([&](UpdateStatus& status) { status.percent = percent; });
  };
  VENTARO_CO_TRY_ASSIGN(const auto package, co_await update.updater->download(update, std::move(on_chunk)));
  set_stage(*state, "installing");
  // Must come before install, which writes the package to disk and starts it without checking it
  // again.
  VENTARO_CO_TRY(update.updater->verify(update, package));
  co_return update.updater->install(update, package);
}

}  // namespace

void spawn_install_task(app::AppHandle app, Update update) {
  // Fetched first: within a single call, the move of app could be evaluated before
  // app->executor().
  auto executor = app->executor();
  common::spawn_detached(executor, run_install_task(std::move(app), std::move(update)));
}

asio::awaitable<void> run_install_task(app::AppHandle app, Update update) {
  platform::WindowHost& host = app->host();
  (void)open_updater_window(app);
  // Remembers just the windows hidden here, so that a failure does not show one that was invisible
  // before.
  std::vector<std::string> hidden;
  for (const std::string& label : host.window_labels()) {
    if (label == "updater" || !host.is_visible(label)) continue;
    if (host.hide(label)) hidden.push_back(label);
  }
  if (co_await download_and_install(app, std::move(update)) != InstallOutcome::Failed) co_return;
  // "main" is back; the page and print windows that were open come back with it.
  for (const std::string& label : hidden) {
    if (label != "main") (void)host.show(label);
  }
}

asio::awaitable<InstallOutcome> download_and_install(app::AppHandle app, Update update) {
  auto state = app->states().get<State>();
  // One hold for all four fields, so that a poller does not see the new stage with an old percent
  // or version.
  state->status.with([&](UpdateStatus& status) {
    status.version = update.version;
    status.stage = "downloading";
    status.percent = 0;
    status.pending = false;
  });
  auto started = co_await fetch_check_and_start(state, update);
  if (started) {
    // The installer replaces the program and starts the new version: end at once.
    if (!app->host().exit(0)) std::_Exit(0);
    co_return InstallOutcome::InstallerStarted;
  }
  log_startup(app, "update failed: " + started.error().message);
  set_stage(*state, "failed");
  co_await app->clock().sleep(FAILED_SHOWN);
  set_idle(*state);
  co_await open_main_window(std::move(app));
  co_return InstallOutcome::Failed;
}

}  // namespace updater
