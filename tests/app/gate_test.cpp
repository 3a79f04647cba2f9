// The update gate on the headless host with a scripted clock: the start-up timeline (stages, their
// waits and the start-up log), the main-window step, the installation and the hourly check.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/updater/gate.h"
#include "app/updater/install.h"
#include "app/updater/updater.h"
#include "app/windows/app_window.h"
#include "scripted_clock.h"
#include "support/fake_backend.h"
#include "support/minisign_signer.h"
#include "support/run_sync.h"
#include "support/test_app.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;
using test::TestApp;
using Wait = test::ScriptedClock::Wait;

// Both paths are appended to the fake backend's base URL: this one as the updater's endpoint, the
// next as the package url inside the manifest. The handlers must be registered under these same
// constants for the requests to find them.
constexpr const char* MANIFEST_PATH = "/descargas/desktop/latest.json";
constexpr const char* PACKAGE_PATH = "/paquetes/ventaro-1.8.0-installer";
// The hourly check's wait in milliseconds, the unit of the start and length fields of a Wait. It
// closes the timelines that reach the main window.
constexpr long long HOUR_MS = 3'600'000;

// One constant is signed, served and compared with what the installer was given, so a changed byte
// on the way shows up as a failed signature or a failed comparison.
const std::string PACKAGE_BYTES = "#!/bin/sh\n# the installer of 1.8.0\n" + std::string(1000, 'x');

// The start-up log's messages, without their times.
std::vector<std::string> log_messages(TestApp& t) {
  // If no log was written the stream does not open, the loop ends at once and the result is empty.
  // The case main_exists_already expects just that.
  std::ifstream in(t.dir.path() / "local" / t.app->app_id() / "logs" / "startup.log");
  std::vector<std::string> messages;
  // The time prefix is cut off as 21 characters. A shorter line is kept whole, because substr
  // throws when its start lies beyond the end, and the odd line then appears in the failed
  // comparison.
  std::string line;
  while (std::getline(in, line)) messages.push_back(line.size() > 21 ? line.substr(21) : line);
  return messages;
}

// A program after its setup step with an updater: the updater window open, the start-up gate
// active, "connecting" shown; the backend and the update server are one fake on loopback.
struct Rig {
  // The state is registered with the app and shown to the clock before the updater is built, so
  // all of it is in place when start() spawns the gate. `hourly_checks` is how many hourly waits
  // the clock lets pass before it parks; with 0 it parks at the first one.
  explicit Rig(int hourly_checks = 0, bool register_server = true)
      : clock(std::make_shared<test::ScriptedClock>(hourly_checks)),
        t({.backend_base = backend.base_url(),
           .register_server = register_server,
           .extra_roots_pem = backend.ca_pem(),
           .clock = clock}),
        state(std::make_shared<updater::State>(t.runtime->executor())) {
    t.app->states().manage(state);
    clock->watch(state);
    updater = build_updater();
    // The probe succeeds unless a case registers /health again, as probe_taking does.
    backend.on("GET", "/health", Reply::json(200, {{"status", "ok"}}));
  }

  // What waits on the runtime goes before the runtime does.
  ~Rig() {
    // These resets run before the members are destroyed. The clock is declared before `t` and
    // would otherwise keep the rig's reference until after the runtime is gone.
    updater.reset();
    state.reset();
    clock.reset();
  }

  // The running version is fixed at 1.7.0, so a manifest with 1.7.0 or 1.6.9 means no update and
  // one with 1.8.0 is a find. A failure throws, since gtest's ASSERT macros cannot be used in a
  // function that returns a value or in the constructor that calls this one.
  std::shared_ptr<const updater::Updater> build_updater(bool require_signed_version = true) {
    // The client comes from `t.server`, which is used here even when the rig was told not to
    // register the server with the app.
    auto built = updater::Updater::build(updater::Updater::Parts{
        .settings = {.pubkey = key.public_key_text(),
                     .endpoints = {backend.base_url() + MANIFEST_PATH},
                     .require_signed_version = require_signed_version},
        .client = t.server->upstream.client,
        .current_version = *common::parse_semver("1.7.0"),
        .installer = t.installer,
        .package_folder = t.dir.path() / "updates",
    });
    if (!built) throw std::runtime_error(built.error().message);
    return *built;
  }

  // The package is listed under the key of the platform the test runs on, so the check finds it on
  // any machine. The signature goes in unchecked; "x" is enough where the road ends before the
  // signature is compared, such as at a 404 for the package.
  nlohmann::json manifest(const std::string& version, const std::string& signature) {
    return {{"version", version},
            {"notes", "Mejoras"},
            {"pub_date", "2026-01-31T09:05:07Z"},
            {"platforms",
             {{updater::platform_key(),
               {{"url", backend.base_url() + PACKAGE_PATH}, {"signature", signature}}}}}};
  }
  // 1.8.0 with its package and a good signature.
  void publish_update() {
    // The signature covers the served bytes, and its trusted comment names 1.8.0, the version that
    // the manifest announces. The two must agree because build_updater asks for a signed version
    // by default.
    std::string signature = key.sign(PACKAGE_BYTES, test::MinisignKey::trusted_comment("pkg", "1.8.0"));
    backend.on("GET", MANIFEST_PATH, Reply::json(200, manifest("1.8.0", signature)));
    backend.on("GET", PACKAGE_PATH, Reply::text(200, PACKAGE_BYTES, "application/octet-stream"));
  }

  // The page loads before the gate waits for it (a stored wake-up), or never.
  void start(bool page_loads = true) {
    // A failed ASSERT leaves only start(), not the calling test, which then goes on to settle().
    ASSERT_TRUE(updater::open_updater_window(t.app));
    // The flag and the stage are set before the gate is spawned, so its first recorded wait
    // already carries "connecting".
    state->gate_active = true;
    updater::set_stage_connecting(*state);
    if (page_loads) {
      // The wake-up is stored before the gate waits for it, so that wait ends at once and is not
      // recorded: PLAIN_START begins with the 700 ms of "connecting", not with the 3000 ms page
      // wait.
      t.host->finish_load("updater");
      EXPECT_TRUE(t.host->is_visible("updater")) << "shown once its page has loaded";
    } else {
      // The page wait runs out on the scripted clock instead, which gives {0, 3000, "connecting"}
      // and moves the later stages back by 3000 ms.
      clock->expire_first_wait();
    }
    updater::spawn_update_gate(t.app, updater);
  }
  // Until the gate rests in its hourly check, or the program was asked to end.
  bool settle() {
    // Both ends are needed: a road to the main window parks the clock in the hourly wait, while an
    // installed update asks for the exit and never parks.
    return test::wait_until([&] { return clock->parked() > 0 || t.host->requested_exit().has_value(); });
  }
  updater::UpdateStatus status() {
    // The lambda returns a copy, so the assertions read a snapshot and hold no access to the
    // shared status.
    return state->status.with([](auto& s) { return s; });
  }

  // Members are built in the order of declaration: `t` takes the backend's address and certificate
  // and the clock, and `state` takes the runtime of `t`. Moving the backend or the clock below `t`
  // would use them before they exist.
  test::FakeBackend backend{{.tls = true}};
  std::shared_ptr<test::ScriptedClock> clock;
  TestApp t;
  std::shared_ptr<updater::State> state;
  // Signs the packages and also supplies the updater's public key, so a signature made with this
  // key fails only for its content.
  test::MinisignKey key;
  std::shared_ptr<const updater::Updater> updater;
};

// One start of the program. `serve` sets up the answers on a finished rig before start(), and
// `waits` and `log` are compared whole, so an extra wait or log line fails the case too.
struct TimelineCase {
  std::string name;
  std::function<void(Rig&)> serve;
  bool page_loads = true;
  // Each entry is the clock's time at the start of the wait, its length and the stage shown: {700,
  // 700, "checking"} starts at 700 ms and ends at 1400 ms, where the next one begins.
  std::vector<Wait> waits;
  std::vector<std::string> log;
};

// gtest finds this function by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const TimelineCase& c, std::ostream* os) {
  *os << c.name;
}

class GateTimeline : public testing::TestWithParam<TimelineCase> {};

// Every road that ends at the main window: no update, a failed check, a failed installation.
TEST_P(GateTimeline, ShowsEachStageForItsTimeAndOpensMain) {
  const TimelineCase& c = GetParam();
  Rig rig;
  c.serve(rig);
  rig.start(c.page_loads);
  // Once the clock is parked the gate does nothing more, so the checks below look at a state at
  // rest.
  ASSERT_TRUE(rig.settle());

  EXPECT_EQ(rig.clock->waits(), c.waits);
  EXPECT_EQ(log_messages(rig.t), c.log);
  ASSERT_TRUE(rig.t.host->window("main"));
  EXPECT_EQ(rig.t.host->window("main")->options.url, "vq://localhost/");
  EXPECT_TRUE(rig.t.host->is_visible("main"));
  EXPECT_FALSE(rig.t.host->has_window("updater"));
  EXPECT_FALSE(rig.state->gate_active);
  updater::UpdateStatus status = rig.status();
  EXPECT_EQ(status.stage, "idle");
  EXPECT_FALSE(status.version);
  EXPECT_FALSE(status.percent);
  EXPECT_FALSE(status.pending);
  // Holds for installer_does_not_start as well: an attempt that fails is not listed among the
  // starts.
  EXPECT_TRUE(rig.t.installer->starts().empty());
  EXPECT_FALSE(rig.t.host->requested_exit());
  // The second log line tells whether the check ran: "no update", "update check failed" and
  // "update 1.8.0 found" contain the word, while the offline road has "main window opened" there.
  // The size test keeps a short log from being read past its end.
  bool checked = c.log.size() > 1 && c.log[1].find("update") != std::string::npos;
  EXPECT_EQ(rig.backend.count("GET", MANIFEST_PATH), checked ? 1u : 0u)
      << "the manifest is checked only online";
  EXPECT_TRUE(rig.t.server->offline.online) << "the gate's probe leaves the online flag alone";
}

// The reply is captured by value, since the case table is built long before a rig exists to
// register it on.
std::function<void(Rig&)> manifest_reply(Reply reply) {
  return [reply](Rig& rig) { rig.backend.on("GET", MANIFEST_PATH, reply); };
}

// The manifest is made inside the lambda because its package url contains the address of the rig's
// backend, known only when the test runs.
std::function<void(Rig&)> version_announced(std::string version) {
  return [version](Rig& rig) {
    rig.backend.on("GET", MANIFEST_PATH, Reply::json(200, rig.manifest(version, "x")));
  };
}

// The check takes this long on the gate's clock.
std::function<void(Rig&)> check_taking(std::chrono::milliseconds time) {
  return [time](Rig& rig) {
    rig.backend.on("GET", MANIFEST_PATH, [&rig, time](const test::Recorded&) {
      // The clock moves while the gate is still awaiting the answer, so the time counts as part of
      // the check. With 300 ms the check runs from 700 to 1000, and 400 ms are left of the 700 ms
      // floor.
      rig.clock->advance(time);
      return Reply::json(200, rig.manifest("1.7.0", "x"));
    });
  };
}

// The probe takes this long on the gate's clock, and then answers with the status.
std::function<void(Rig&)> probe_taking(std::chrono::milliseconds time, int status) {
  // The manifest is served here as well, for the probes that answer 200. With 503 the gate goes
  // offline and never asks for it.
  return [time, status](Rig& rig) {
    rig.backend.on("GET", MANIFEST_PATH, Reply::json(200, rig.manifest("1.7.0", "x")));
    // Replaces the rig's default answer. A probe of 50 ms leaves a "connecting" wait of 650 ms;
    // one of 5000 ms has used up the floor, so "offline" follows at 5000 with no "connecting" wait
    // recorded.
    rig.backend.on("GET", "/health", [&rig, time, status](const test::Recorded&) {
      rig.clock->advance(time);
      return Reply::json(status, {});
    });
  };
}

// Nothing takes time on the clock here, so each stage lasts its full floor: 0 + 700 = 700, 700 +
// 700 = 1400, 1400 + 700 = 2100, where the hourly wait begins.
const std::vector<Wait> PLAIN_START{
    {0, 700, "connecting"}, {700, 700, "checking"}, {1400, 700, "starting"}, {2100, HOUR_MS, "idle"}};
// A failure is shown for 1500 ms in place of the 700 ms of "starting", so the hourly wait begins
// at 1400 + 1500 = 2900.
const std::vector<Wait> FAILED_INSTALL{
    {0, 700, "connecting"}, {700, 700, "checking"}, {1400, 1500, "failed"}, {2900, HOUR_MS, "idle"}};

// A stage waits only for what is left of its floor. In check_longer_than_its_floor the check runs
// from 700 to 1600, longer than 700 ms, so no "checking" wait is recorded and "starting" follows
// at once. The case names become test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Roads, GateTimeline,
    testing::Values(
        TimelineCase{"same_version",
                     version_announced("1.7.0"),
                     true,
                     PLAIN_START,
                     {"online true (0 ms)", "no update (0 ms)", "main window opened"}},
        TimelineCase{"older_version",
                     version_announced("1.6.9"),
                     true,
                     PLAIN_START,
                     {"online true (0 ms)", "no update (0 ms)", "main window opened"}},
        TimelineCase{"nothing_published",
                     manifest_reply(Reply::text(204, "")),
                     true,
                     PLAIN_START,
                     {"online true (0 ms)", "no update (0 ms)", "main window opened"}},
        TimelineCase{"check_within_its_floor",
                     check_taking(300ms),
                     true,
                     {{0, 700, "connecting"},
                      {1000, 400, "checking"},
                      {1400, 700, "starting"},
                      {2100, HOUR_MS, "idle"}},
                     {"online true (0 ms)", "no update (300 ms)", "main window opened"}},
        TimelineCase{"check_longer_than_its_floor",
                     check_taking(900ms),
                     true,
                     {{0, 700, "connecting"}, {1600, 700, "starting"}, {2300, HOUR_MS, "idle"}},
                     {"online true (0 ms)", "no update (900 ms)", "main window opened"}},
        TimelineCase{"probe_within_its_floor",
                     probe_taking(50ms, 200),
                     true,
                     {{50, 650, "connecting"},
                      {700, 700, "checking"},
                      {1400, 700, "starting"},
                      {2100, HOUR_MS, "idle"}},
                     {"online true (50 ms)", "no update (0 ms)", "main window opened"}},
        TimelineCase{"backend_unreachable",
                     probe_taking(0ms, 503),
                     true,
                     {{0, 700, "connecting"}, {700, 700, "offline"}, {1400, HOUR_MS, "idle"}},
                     {"online false (0 ms)", "main window opened"}},
        TimelineCase{"probe_into_its_time_out",
                     probe_taking(5000ms, 503),
                     true,
                     {{5000, 700, "offline"}, {5700, HOUR_MS, "idle"}},
                     {"online false (5000 ms)", "main window opened"}},
        TimelineCase{"page_never_loads",
                     version_announced("1.7.0"),
                     false,
                     {{0, 3000, "connecting"},
                      {3000, 700, "connecting"},
                      {3700, 700, "checking"},
                      {4400, 700, "starting"},
                      {5100, HOUR_MS, "idle"}},
                     {"online true (0 ms)", "no update (0 ms)", "main window opened"}},
        TimelineCase{
            "manifest_server_error",
            manifest_reply(Reply::json(500, {})),
            true,
            PLAIN_START,
            {"online true (0 ms)", "update check failed: the update server answered with status 500 (0 ms)",
             "main window opened"}},
        TimelineCase{
            "manifest_not_json",
            manifest_reply(Reply::text(200, "<html></html>", "text/html")),
            true,
            PLAIN_START,
            {"online true (0 ms)", "update check failed: the update manifest is not a JSON object (0 ms)",
             "main window opened"}},
        TimelineCase{
            "manifest_without_version",
            manifest_reply(Reply::json(200, {{"version", "v1.8"}})),
            true,
            PLAIN_START,
            {"online true (0 ms)", "update check failed: the update manifest has no valid version (0 ms)",
             "main window opened"}},
        TimelineCase{
            "no_package_for_this_platform",
            manifest_reply(Reply::json(200, {{"version", "1.8.0"}, {"platforms", {{"windows-x86_64", {}}}}})),
            true,
            PLAIN_START,
            {"online true (0 ms)",
             "update check failed: the update manifest has no package for " +
                 std::string(updater::platform_key()) + " (0 ms)",
             "main window opened"}},
        TimelineCase{"package_not_found",
                     [](Rig& rig) {
                       // No handler is registered for the package, so the download gets the 404
                       // that the log quotes.
                       rig.backend.on("GET", MANIFEST_PATH, Reply::json(200, rig.manifest("1.8.0", "x")));
                     },
                     true,
                     FAILED_INSTALL,
                     {"online true (0 ms)", "update 1.8.0 found (0 ms)",
                      "update failed: Download request failed with status: 404", "main window opened"}},
        TimelineCase{"package_signed_for_other_bytes",
                     [](Rig& rig) {
                       rig.publish_update();
                       // Key and version are the right ones and only the signed bytes differ, so
                       // the failure can come from nothing but the comparison with the package.
                       std::string other =
                           rig.key.sign("other bytes", test::MinisignKey::trusted_comment("p", "1.8.0"));
                       // Registered after publish_update, so this manifest takes the place of the
                       // one with the good signature while the package stays available.
                       rig.backend.on("GET", MANIFEST_PATH, Reply::json(200, rig.manifest("1.8.0", other)));
                     },
                     true,
                     FAILED_INSTALL,
                     {"online true (0 ms)", "update 1.8.0 found (0 ms)",
                      "update failed: the signature does not match the package", "main window opened"}},
        TimelineCase{
            "installer_does_not_start",
            [](Rig& rig) {
              rig.publish_update();
              // Download and signature succeed in this case; the text given here reappears in the
              // log after "update failed: ".
              rig.t.installer->fail_starts("the installer could not be started: Exec format error");
            },
            true,
            FAILED_INSTALL,
            {"online true (0 ms)", "update 1.8.0 found (0 ms)",
             "update failed: the installer could not be started: Exec format error", "main window opened"}}),
    [](const testing::TestParamInfo<TimelineCase>& info) { return info.param.name; });

TEST(Gate, AFoundSignedUpdateIsInstalledAndTheProgramEnds) {
  Rig rig;
  rig.publish_update();
  rig.start();
  // Here settle() returns because of the requested exit, as the gate never reaches its hourly
  // wait.
  ASSERT_TRUE(rig.settle());

  EXPECT_EQ(rig.t.host->requested_exit(), 0);
  EXPECT_EQ(rig.clock->waits(), (std::vector<Wait>{{0, 700, "connecting"}, {700, 700, "checking"}}))
      << "no wait after the installer started";
  EXPECT_EQ(log_messages(rig.t),
            (std::vector<std::string>{"online true (0 ms)", "update 1.8.0 found (0 ms)"}));
  auto starts = rig.t.installer->starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].arguments, std::vector<std::string>{"--passive"});
  EXPECT_EQ(starts[0].bytes, PACKAGE_BYTES);
  EXPECT_EQ(starts[0].package.parent_path(), rig.t.dir.path() / "updates");
  // The mask leaves out the set-user-ID, set-group-ID and sticky bits, and the rest must be
  // exactly read, write and execute for the owner.
  EXPECT_EQ(fs::status(starts[0].package).permissions() & fs::perms::all, fs::perms::owner_all)
      << "only the user may run the package";
  EXPECT_EQ(rig.backend.requests_to(PACKAGE_PATH).at(0).header("accept"), "application/octet-stream");

  // The status keeps its last values, as this road does not go back to "idle".
  updater::UpdateStatus status = rig.status();
  EXPECT_EQ(status.stage, "installing");
  EXPECT_EQ(status.version, "1.8.0");
  EXPECT_EQ(status.percent, 100u);
  EXPECT_FALSE(status.pending);
  EXPECT_FALSE(rig.t.host->has_window("main"));
  EXPECT_TRUE(rig.state->gate_active) << "the program ends inside the start-up gate";
}

// The rig's constructor still serves /health, so a count of 0 means that the gate did not ask, not
// that nobody would have answered.
TEST(Gate, WithoutTheSharedServerStateCountsAsOnlineWithoutAProbe) {
  Rig rig(0, /*register_server=*/false);
  rig.backend.on("GET", MANIFEST_PATH, Reply::json(200, rig.manifest("1.7.0", "x")));
  rig.start();
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(log_messages(rig.t).at(0), "online true (0 ms)");
  EXPECT_EQ(rig.backend.count("GET", "/health"), 0u) << "no probe";
}

TEST(Gate, TheHourlyCheckKeepsTheLatestFindForTheWebClient) {
  // One check at start-up and two hourly ones make three; the clock parks at the third hourly
  // wait.
  Rig rig(/*hourly_checks=*/2);
  int checks = 0;
  rig.backend.on("GET", MANIFEST_PATH, [&](const test::Recorded&) {
    // The index stops at the last entry, so a surplus check would get 1.9.0 again instead of
    // reading past the array, and the count of 3 below would reveal it.
    const char* versions[] = {"1.7.0", "1.8.0", "1.9.0"};
    return Reply::json(200, rig.manifest(versions[std::min(checks++, 2)], "x"));
  });
  rig.start();
  ASSERT_TRUE(rig.settle());

  EXPECT_EQ(checks, 3);
  auto kept = rig.state->update.with([](auto& u) { return u; });
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->version, "1.9.0");
  // Compares pointers: the kept update must refer to the very updater that found it.
  EXPECT_EQ(kept->updater, rig.updater);
  updater::UpdateStatus status = rig.status();
  EXPECT_EQ(status.stage, "idle") << "the hourly check leaves the stage alone";
  EXPECT_TRUE(status.pending);
  EXPECT_EQ(status.version, "1.9.0");
  // The three lines come from the start-up: online, no update, main window opened.
  EXPECT_EQ(log_messages(rig.t).size(), 3u) << "the hourly check writes nothing";

  auto answer = rig.t.get("/api/desktop/update/status");
  // The body is compared as text, so the order of the keys and the explicit null for `percent` are
  // part of what is checked.
  EXPECT_EQ(answer.body, R"({"pending":true,"percent":null,"stage":"idle","version":"1.9.0"})");
}

// The web client's road: the kept update taken by the install route.
TEST(Gate, AnInstallThatTheWebClientStartsFailsBackToTheMainWindow) {
  // start() is not called: there is no start-up gate here, and the only wait on the clock comes
  // from the failed installation.
  Rig rig;
  ASSERT_TRUE(windows::open_app_window(rig.t.app, "main", "/"));
  ASSERT_TRUE(windows::open_app_window(rig.t.app, "page-1", "/x"));
  ASSERT_TRUE(windows::open_app_window(rig.t.app, "page-2", "/y"));
  // One page window is hidden beforehand, so that bringing back the open windows can be told apart
  // from showing them all.
  ASSERT_TRUE(rig.t.host->hide("page-2"));
  updater::set_idle(*rig.state);
  rig.backend.on("GET", MANIFEST_PATH, Reply::json(200, rig.manifest("1.8.0", "x")));
  auto found = test::run_sync(rig.t.runtime->executor(), rig.updater->check());
  // Two layers are tested: the check itself must have succeeded, and it must have found an update.
  ASSERT_TRUE(found && *found);
  *rig.state->update.lock() = std::move(**found);
  // The status is filled in by hand with what a find by the hourly check leaves behind, a pending
  // update and its version.
  rig.state->status.with([](updater::UpdateStatus& s) {
    s.pending = true;
    s.version = "1.8.0";
  });

  EXPECT_EQ(rig.t.post("/api/desktop/update/install").body, R"({"ok":true})");
  // The route's answer does not mean that the installation is over, so the test waits for the log
  // line and for the updater window to be gone; the window outlasts the answer while "failed" is
  // shown.
  ASSERT_TRUE(test::wait_until(
      [&] { return log_messages(rig.t).size() == 1 && !rig.t.host->has_window("updater"); }));
  EXPECT_EQ(log_messages(rig.t),
            std::vector<std::string>{"update failed: Download request failed with status: 404"});
  EXPECT_EQ(rig.clock->waits(), (std::vector<Wait>{{0, 1500, "failed"}}));
  EXPECT_TRUE(rig.t.host->is_visible("main")) << "shown again";
  EXPECT_TRUE(rig.t.host->is_visible("page-1")) << "the page window that was open comes back";
  EXPECT_FALSE(rig.t.host->is_visible("page-2")) << "a hidden one stays hidden";
  EXPECT_EQ(rig.status().stage, "idle");
  EXPECT_FALSE(rig.status().pending);
  EXPECT_FALSE(rig.state->update.with([](auto& u) { return u.has_value(); })) << "the update is gone";

  // A second request finds nothing to install.
  EXPECT_EQ(rig.t.post("/api/desktop/update/install").body, R"({"ok":true})");
  // The single download belongs to the first request. The failed update is not kept, so the second
  // request has nothing to fetch.
  EXPECT_EQ(rig.backend.count("GET", PACKAGE_PATH), 1u);
}

TEST(Gate, TheUpdaterWindowWaitsHiddenForItsPage) {
  Rig rig;
  ASSERT_TRUE(updater::open_updater_window(rig.t.app));
  // The second call has to report success as well, not an error about a label already in use.
  ASSERT_TRUE(updater::open_updater_window(rig.t.app)) << "an existing one is left as it is";
  auto w = rig.t.host->window("updater");
  ASSERT_TRUE(w);
  const platform::WindowOptions& o = w->options;
  EXPECT_EQ(o.url, "vq://localhost/_updater");
  EXPECT_EQ(o.title, "Ventaro");
  EXPECT_EQ(o.width, 272);
  EXPECT_EQ(o.height, 282);
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.minimizable);
  EXPECT_FALSE(o.maximizable);
  EXPECT_TRUE(o.closable);
  EXPECT_FALSE(o.visible);
  EXPECT_TRUE(o.transparent);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_FALSE(o.shadow);
  EXPECT_TRUE(o.center);
  EXPECT_FALSE(rig.t.host->is_visible("updater"));

  // Loading starts: still hidden; loaded: shown, focused, and the gate's wait ends.
  o.on_page_load("updater", platform::PageLoad::Started);
  EXPECT_FALSE(rig.t.host->is_visible("updater"));
  rig.t.host->finish_load("updater");
  EXPECT_TRUE(rig.t.host->is_visible("updater"));
  EXPECT_TRUE(rig.t.host->window("updater")->focused);
  // Nothing else ends this wait: it is made after the page has loaded, so it returns without a
  // recorded wait only if the wake-up was kept.
  test::run_sync(rig.t.runtime->executor(), rig.clock->wait(rig.state->wake, 3s), 5s);
  EXPECT_TRUE(rig.clock->waits().empty()) << "the stored wake-up ended the wait at once";
}

// `failing_builds` counts the window openings that fail in a row, and `opened` is the expected
// result of open_main_window, which also selects the checks on the window, the gate and the exit.
struct MainCase {
  std::string name;
  int failing_builds;
  bool main_exists;
  std::vector<std::string> log;
  std::vector<Wait> waits;
  bool opened;
};

void PrintTo(const MainCase& c, std::ostream* os) {
  *os << c.name;
}

class MainWindowStep : public testing::TestWithParam<MainCase> {};

TEST_P(MainWindowStep, TriesThreeTimesThenEndsWithCodeOne) {
  const MainCase& c = GetParam();
  Rig rig;
  ASSERT_TRUE(updater::open_updater_window(rig.t.app));
  rig.state->gate_active = true;
  // The stage is set to a known value so that the waits between attempts show "idle", and "broken"
  // can only come from the step itself.
  updater::set_stage(*rig.state, "idle");
  if (c.main_exists) {
    ASSERT_TRUE(windows::open_app_window(rig.t.app, "main", "/elsewhere"));
  }
  // Set after the windows above are open, as those openings would otherwise use up the failures
  // meant for the step.
  rig.t.host->fail_next_opens(c.failing_builds, "no display");

  bool opened = test::run_sync(rig.t.runtime->executor(), updater::open_main_window(rig.t.app));
  EXPECT_EQ(opened, c.opened);
  EXPECT_EQ(log_messages(rig.t), c.log);
  EXPECT_EQ(rig.clock->waits(), c.waits);
  if (c.opened) {
    EXPECT_TRUE(rig.t.host->is_visible("main"));
    EXPECT_FALSE(rig.state->gate_active);
    EXPECT_FALSE(rig.t.host->has_window("updater"));
    EXPECT_FALSE(rig.t.host->requested_exit());
  } else {
    EXPECT_EQ(rig.t.host->requested_exit(), 1);
    EXPECT_TRUE(rig.state->gate_active) << "an exit with a code passes the gate";
    EXPECT_EQ(rig.status().stage, "broken");
    EXPECT_TRUE(rig.t.host->has_window("updater"));
  }
}

// Each failed attempt is followed by 600 ms, the third one too: 3 x 600 = 1800, then "broken"
// stays for 4000 ms before the exit. With two failures the third attempt succeeds at 1200 ms. An
// existing main window is taken as it is, without a log line.
INSTANTIATE_TEST_SUITE_P(
    Attempts, MainWindowStep,
    testing::Values(MainCase{"first_attempt", 0, false, {"main window opened"}, {}, true},
                    MainCase{"main_exists_already", 0, true, {}, {}, true},
                    MainCase{"third_attempt",
                             2,
                             false,
                             {"main window, attempt 1: no display", "main window, attempt 2: no display",
                              "main window opened"},
                             {{0, 600, "idle"}, {600, 600, "idle"}},
                             true},
                    MainCase{
                        "never",
                        3,
                        false,
                        {"main window, attempt 1: no display", "main window, attempt 2: no display",
                         "main window, attempt 3: no display"},
                        {{0, 600, "idle"}, {600, 600, "idle"}, {1200, 600, "idle"}, {1800, 4000, "broken"}},
                        false}),
    [](const testing::TestParamInfo<MainCase>& info) { return info.param.name; });

}  // namespace
