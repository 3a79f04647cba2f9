// The road of a request of the private scheme, the state registry and the run callbacks.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/run.h"
#include "app/updater/state.h"
#include "server/route_context.h"
#include "support/test_app.h"

namespace {

using namespace std::chrono_literals;
using test::TestApp;

// Runs the headless host's loop on a thread of its own, as the window host's main thread.
class MainLoop {
 public:
  // Returns only once the loop has handled a drain, so a test can use the host right after
  // construction. The host is held by reference and must outlive this object, so tests declare it
  // after the TestApp.
  explicit MainLoop(platform::testing::HeadlessHost& host, platform::RunOptions options = {}) : m_host(host) {
    // The thread starts in the body, when `m_code` already has its initial value; it is declared
    // after `m_thread`, so a start in the initializer list could race with that initialization.
    m_thread = std::thread(
        [this, options = std::move(options)]() mutable { m_code = m_host.run(std::move(options)); });
    while (!m_host.drain(10ms)) {
    }
  }
  ~MainLoop() {
    // The loop must be told to end first, or the join would wait for ever.
    m_host.quit(0);
    m_thread.join();
  }

 private:
  platform::testing::HeadlessHost& m_host;
  std::thread m_thread;
  int m_code = -1;
};

TEST(ProtocolRequest, GoesThroughTheRouterAndBackUnchanged) {
  TestApp t;
  // Held weakly, as the program holds it: the host that keeps the handler is the app's.
  t.host->set_scheme_handler(
      [weak = std::weak_ptr(t.app)](http::Request request, platform::SchemeResponder responder) {
        // A strong pointer here would close a circle of app, host and handler, and none of them
        // would be released.
        if (auto app = weak.lock())
          app::handle_protocol_request(app, std::move(request), std::move(responder));
      });
  MainLoop loop(*t.host);
  auto answer = t.host->request({"GET", "vq://localhost/api/desktop/session", {}, {}});
  // Waiting with a limit turns a lost answer into a failed test, where a plain get() would hang.
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  auto got = answer.get();
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, R"({"signed_in":false})");
  EXPECT_EQ(*got.headers.find("Cache-Control"), "no-store");
}

TEST(ProtocolRequest, ManyRequestsFinishIndependently) {
  TestApp t;
  std::vector<std::future<http::Answer>> answers;
  for (int i = 0; i < 64; ++i) {
    // The responder shares ownership of the promise, so a late answer still has somewhere to go if
    // an ASSERT below ends the test early.
    auto promise = std::make_shared<std::promise<http::Answer>>();
    answers.push_back(promise->get_future());
    app::handle_protocol_request(t.app, {"GET", "/api/desktop/session", {}, {}},
                                 [promise](http::Answer a) { promise->set_value(std::move(a)); });
  }
  for (auto& a : answers) {
    ASSERT_EQ(a.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(a.get().status, 200);
  }
}

TEST(StateRegistry, RegistersOncePerType) {
  app::StateRegistry states;
  EXPECT_TRUE(states.manage(std::make_shared<int>(1)));
  // The second registration is refused and the first value stays, as the lookup below shows.
  EXPECT_FALSE(states.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*states.get<int>(), 1);
  EXPECT_EQ(states.try_get<double>(), nullptr);
}

// gtest runs suites whose name ends in DeathTest before the others, and EXPECT_DEATH runs the
// lookup in a child process, so the test program itself goes on.
TEST(StateRegistryDeathTest, UnregisteredLookupStopsTheProgram) {
  app::StateRegistry states;
  EXPECT_DEATH(states.get<updater::State>(), "state not managed: updater::State");
}

TEST(RunEvent, ClosingTheLastWindowIsRefusedOnlyWhileTheGateIsActive) {
  TestApp t;
  // An exit request without a code stands for the user closing the last window. The handler
  // returns true to refuse the exit.
  platform::RunEvent user_close{platform::RunEvent::Kind::ExitRequested, std::nullopt};
  platform::RunEvent coded{platform::RunEvent::Kind::ExitRequested, 1};
  EXPECT_FALSE(app::handle_run_event(t.app, user_close)) << "no updater state: the exit goes through";
  auto state = std::make_shared<updater::State>(t.runtime->executor());
  t.app->states().manage(state);
  EXPECT_FALSE(app::handle_run_event(t.app, user_close));
  state->gate_active = true;
  EXPECT_TRUE(app::handle_run_event(t.app, user_close));
  EXPECT_FALSE(app::handle_run_event(t.app, coded)) << "an exit with a code is never refused";
}

TEST(RunEvent, HostKeepsRunningWithNoWindowWhileGated) {
  TestApp t;
  auto state = std::make_shared<updater::State>(t.runtime->executor());
  state->gate_active = true;
  t.app->states().manage(state);
  // Stays -1 until run() returns, which lets the test see that the loop is still going.
  int code = -1;
  std::thread main([&] {
    code = t.host->run(
        {.setup = [&]() -> common::Result<void> {
           return t.host->open_window({.label = "updater"}).map_error(platform::as_error);
         },
         .on_run_event = [&](const platform::RunEvent& e) { return app::handle_run_event(t.app, e); },
         .on_second_instance = {}});
  });
  while (!t.host->has_window("updater")) std::this_thread::sleep_for(1ms);
  t.host->user_close("updater");
  // A handled drain shows that the loop outlived the closing of its only window.
  ASSERT_TRUE(t.host->drain());
  EXPECT_EQ(code, -1) << "the loop ended while the gate was active";
  ASSERT_TRUE(t.host->open_window({.label = "main"}));
  // With the gate down, closing the last window is no longer refused and the loop ends with code
  // 0.
  state->gate_active = false;
  t.host->user_close("main");
  main.join();
  EXPECT_EQ(code, 0);
}

TEST(RunEvent, ExitWithACodePassesTheGate) {
  TestApp t;
  auto state = std::make_shared<updater::State>(t.runtime->executor());
  state->gate_active = true;
  t.app->states().manage(state);
  int code = -1;
  std::thread main([&] {
    code = t.host->run(
        {.setup = {},
         .on_run_event = [&](const platform::RunEvent& e) { return app::handle_run_event(t.app, e); },
         .on_second_instance = {}});
  });
  // The exit is requested only after the loop has begun to handle work.
  while (!t.host->drain(10ms)) {
  }
  std::this_thread::sleep_for(10ms);
  t.host->exit(1);
  main.join();
  EXPECT_EQ(code, 1);
}

TEST(SecondStart, FocusesMainElseUpdaterWithoutShowingIt) {
  TestApp t;
  ASSERT_TRUE(t.host->open_window({.label = "updater"}));
  t.host->minimize("updater");
  app::focus_existing_window(t.app, {"--x"}, "/tmp");
  EXPECT_FALSE(t.host->window("updater")->minimized);
  EXPECT_TRUE(t.host->window("updater")->focused);

  ASSERT_TRUE(t.host->open_window({.label = "main", .visible = false}));
  // The first half restored this window, so it is minimized again; otherwise the last check could
  // not tell whether it was touched.
  t.host->minimize("updater");
  app::focus_existing_window(t.app, {}, "");
  EXPECT_TRUE(t.host->window("main")->focused);
  EXPECT_FALSE(t.host->window("main")->visible) << "a hidden main window was shown";
  EXPECT_TRUE(t.host->window("updater")->minimized) << "updater was touched although main exists";
}

TEST(SecondStart, NothingHappensWithoutWindows) {
  TestApp t;
  app::focus_existing_window(t.app, {}, "");
  EXPECT_TRUE(t.host->window_labels().empty());
}

TEST(GeometryFilter, OnlyMain) {
  EXPECT_TRUE(app::is_main_label("main"));
  // The label must match exactly: another case, a trailing space or an empty label does not count
  // as main.
  for (const char* label : {"Main", "main ", "updater", "page-1", "print-1", ""}) {
    EXPECT_FALSE(app::is_main_label(label)) << label;
  }
}

}  // namespace
