// Start-up: the configuration thread, the host that cannot be built, the setup step and its failure.
#include <gtest/gtest.h>

#include <pthread.h>

#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "app/run.h"
#include "app/setup.h"
#include "build_info.h"
#include "platform/testing/fake_shell.h"
#include "platform/testing/headless_host.h"
#include "platform/testing/memory_credentials.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Asks the running thread for its actual stack size, so it must be called on the thread to be
// measured. pthread_getattr_np is a GNU extension that may allocate memory for the attributes,
// hence the destroy call.
size_t own_stack_size() {
  pthread_attr_t attributes;
  pthread_getattr_np(pthread_self(), &attributes);
  size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

TEST(ConfigurationThread, RunsTheWorkOnAStackOfTheAskedSize) {
  size_t seen = 0;
  ASSERT_TRUE(app::run_on_thread(8u << 20, [&] { seen = own_stack_size(); }));
  // 8u << 20 is 8388608 bytes, or 8 MiB. The size may be rounded up, so it is compared as a lower
  // bound.
  EXPECT_GE(seen, 8u << 20);
}

TEST(ConfigurationThread, TellsAThreadThatCouldNotBeMadeFromWorkThatFailed) {
  // An exception that left the thread's function would end the whole process. It must be caught
  // there and come back as an error, with `created` telling that the thread did exist.
  auto failed = app::run_on_thread(1u << 20, [] { throw std::runtime_error("broken build"); });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().created);
  EXPECT_EQ(failed.error().message, "broken build");

  auto refused = app::run_on_thread(1, [] {});  // below the smallest stack a thread can have
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().created);
}

// Every trailing slash goes, not just one, so a text made only of slashes becomes empty.
TEST(Setup, TrailingSlashesOfTheBuiltInAddressesAreRemoved) {
  EXPECT_EQ(app::without_trailing_slashes("https://api.example//"), "https://api.example");
  EXPECT_EQ(app::without_trailing_slashes("https://api.example"), "https://api.example");
  EXPECT_EQ(app::without_trailing_slashes("///"), "");
}

// The whole start on the headless host, the program's loop on a thread of its own.
class Start : public testing::Test {
 protected:
  // Builds the platform from the fixture's shared parts, so a test can steer and inspect the same
  // host, shell and stores that the program uses. The lambdas capture the fixture, which must
  // outlive the run.
  app::Platform platform() {
    app::Platform p;
    p.build_host =
        [this](const platform::HostSetup& setup) -> common::Result<std::shared_ptr<platform::WindowHost>> {
      seen_setup = setup;
      return host;
    };
    p.credentials = credentials;
    p.shell = shell;
    p.folders = folders;
    p.runtime = runtime;
    // No update key: the setup step opens "main" itself.
    p.adjust_configuration = [](app::StartupContext& context) -> common::Result<void> {
      context.settings.plugin_settings["updater"]["pubkey"] = "";
      return {};
    };
    return p;
  }

  // The future of std::async blocks in its destructor until the program has returned. A test that
  // starts the program must therefore also make it end, by closing the last window or by quitting.
  std::future<int> start() {
    return std::async(std::launch::async, [this] { return app::run_program(platform()); });
  }

  // Empty when no log was written, which a later test uses as proof that the setup step never ran.
  std::string startup_log() {
    std::ifstream in(dir.path() / "local" / build_info::app_id / "logs" / "startup.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  void TearDown() override { runtime->stop(); }

  test::TempDir dir;
  std::shared_ptr<common::Runtime> runtime = std::make_shared<common::Runtime>(2, 1);
  std::shared_ptr<platform::testing::HeadlessHost> host = std::make_shared<platform::testing::HeadlessHost>();
  std::shared_ptr<platform::testing::MemoryCredentials> credentials =
      std::make_shared<platform::testing::MemoryCredentials>();
  std::shared_ptr<platform::testing::FakeShell> shell = std::make_shared<platform::testing::FakeShell>();
  std::shared_ptr<platform::testing::RootFolders> folders =
      std::make_shared<platform::testing::RootFolders>(dir.path());
  // Filled when the program asks for its host; tests read it once a window is open, which is
  // later.
  platform::HostSetup seen_setup;
};

TEST_F(Start, RegistersTheStatesLogsTheStartAndOpensMain) {
  auto code = start();
  // The program runs on another thread, so the test waits for the window. The start line is
  // written before it opens and can be read from here on.
  ASSERT_TRUE(test::wait_until([&] { return host->has_window("main"); }));
  EXPECT_EQ(host->window("main")->options.url, "vq://localhost/");
  EXPECT_EQ(startup_log().substr(21), "start 1.7.0\n");

  // The host was given the single-instance identifier and the geometry store of "main" only.
  EXPECT_EQ(seen_setup.app_id, build_info::app_id);
  EXPECT_EQ(seen_setup.window_state_file, dir.path() / "roaming" / build_info::app_id / ".window-state.json");
  ASSERT_TRUE(seen_setup.remember_window);
  // The filter is called directly: the geometry of "main" is kept, that of a page window isn't.
  EXPECT_TRUE(seen_setup.remember_window("main"));
  EXPECT_FALSE(seen_setup.remember_window("page-1"));

  // The scheme reaches the router with the registered server; the install route needs the updater state.
  auto session = host->request({"GET", "vq://localhost/api/desktop/session", {}, {}});
  ASSERT_EQ(session.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(session.get().body, R"({"signed_in":false})");
  // This route answers ok only if the setup step registered the updater state, which it does even
  // without an update key.
  auto install = host->request({"POST", "vq://localhost/api/desktop/update/install", {}, {}});
  ASSERT_EQ(install.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(install.get().body, R"({"ok":true})");

  // Closing the last window outside the start-up gate ends the program with 0.
  host->user_close("main");
  ASSERT_EQ(code.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(code.get(), 0);
}

TEST_F(Start, ASetupThatFailsStopsTheProgram) {
  // Set before the program starts, since the window is opened during its setup.
  host->fail_next_opens(1, "the display went away");
  // The capture begins before the program's thread does and is read only after its code has
  // arrived, so the message can't be missed.
  testing::internal::CaptureStderr();
  auto code = start();
  ASSERT_EQ(code.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(code.get(), 101);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to setup app: the display went away\n");
  EXPECT_EQ(startup_log().substr(21), "start 1.7.0\n") << "the start line comes before the window";
}

TEST_F(Start, AHostThatCannotBeBuiltStopsWith101) {
  app::Platform p = platform();
  p.build_host = [](const platform::HostSetup&) -> common::Result<std::shared_ptr<platform::WindowHost>> {
    return common::fail("cannot open the display :99");
  };
  testing::internal::CaptureStderr();
  // Called on the test's own thread, as the program returns by itself without entering a loop.
  EXPECT_EQ(app::run_program(p), 101);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Ventaro could not start: cannot open the display :99\n");
  EXPECT_EQ(startup_log(), "") << "no setup ran";
}

TEST_F(Start, ABrokenConfigurationStopsWith101BeforeTheHost) {
  app::Platform p = platform();
  // Shows the order of the start: the configuration is checked first, and its failure returns
  // before any host is asked for.
  bool host_built = false;
  p.build_host = [&](const platform::HostSetup&) -> common::Result<std::shared_ptr<platform::WindowHost>> {
    host_built = true;
    return host;
  };
  p.adjust_configuration = [](app::StartupContext&) -> common::Result<void> {
    return common::fail("a constant does not hold");
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(app::run_program(p), 101);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "the start-up context failed during its creation: a constant does not hold\n");
  EXPECT_FALSE(host_built);
}

TEST_F(Start, ASecondStartFocusesTheRunningWindow) {
  auto code = start();
  ASSERT_TRUE(test::wait_until([&] { return host->has_window("main"); }));
  // Minimized first, so that the restored state below can only come from the second start.
  host->minimize("main");
  host->second_instance({"ventaro", "--anything"}, "/tmp");
  // Waits until the loop has handled the second start; checking the window earlier could still see
  // it minimized.
  ASSERT_TRUE(host->drain());
  EXPECT_FALSE(host->window("main")->minimized);
  EXPECT_TRUE(host->window("main")->focused);
  // The window is still open, so the loop has to be ended explicitly, or the future would wait for
  // ever.
  host->quit(0);
  ASSERT_EQ(code.wait_for(5s), std::future_status::ready);
}

}  // namespace
