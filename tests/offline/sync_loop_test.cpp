// The synchronisation loop's rhythm on a clock the test controls, the loop started on the runtime,
// the health probe and the synchronisation request's own rules.
#include <condition_variable>
#include <mutex>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "app/sync_task.h"
#include "support/parking_sleep.h"
#include "sync_fixture.h"

namespace {

using std::chrono::milliseconds;
using sync_test::Json;
using sync_test::Reply;
using sync_test::SyncFixture;

// A clock for the loop: every wait is recorded, and ends only when the test lets it go.
class ControlledSleep {
 public:
  explicit ControlledSleep(asio::any_io_executor executor) : m_release(std::move(executor), 16) {}

  offline::sync::LoopSettings settings() {
    offline::sync::LoopSettings settings;
    settings.sleep = [this](milliseconds duration) { return sleep(duration); };
    return settings;
  }

  // The waits so far, once the loop has started its n-th; empty when it does not in time.
  std::vector<milliseconds> waits_once(size_t n) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_waits.size() >= n; })) return {};
    return m_waits;
  }
  void release() { m_release.try_send(boost::system::error_code{}); }

 private:
  asio::awaitable<void> sleep(milliseconds duration) {
    {
      std::lock_guard lock(m_mutex);
      m_waits.push_back(duration);
    }
    m_changed.notify_all();
    co_await m_release.async_receive(asio::use_awaitable);
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<milliseconds> m_waits;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> m_release;
};

class Loop : public SyncFixture {};

TEST_F(Loop, PassesEveryMinuteOnlineAndProbesEveryTenSecondsOffline) {
  backend.on("POST", "/companies/7/invoices", Reply::json(201, Json::object()));
  backend.on("GET", "/health", Reply::json(200, Json::object()));
  const int64_t first = queue("7");
  ControlledSleep clock(app.runtime->executor());
  app::spawn_sync_loop(app.app, app.server, clock.settings());

  EXPECT_EQ(clock.waits_once(1), std::vector<milliseconds>{milliseconds(3000)});
  EXPECT_TRUE(backend.requests().empty()) << "nothing before the first wait ends";

  // Online at start: the first pass comes at once, the next a minute after it ends.
  clock.release();
  EXPECT_EQ(clock.waits_once(2).back(), milliseconds(60000));
  EXPECT_EQ(row(first).status, "issued");
  EXPECT_EQ(backend.count("GET", "/health"), 0u) << "no probe while online";

  // The backend goes away during a pass: the flag is cleared and the loop probes every 10 s.
  backend.on("POST", "/companies/7/invoices", Reply::drop());
  const int64_t second = queue("7");
  clock.release();
  EXPECT_EQ(clock.waits_once(3).back(), milliseconds(10000));
  EXPECT_FALSE(store().online.load());

  backend.on("GET", "/health", Reply::json(503, Json::object()));
  clock.release();
  EXPECT_EQ(clock.waits_once(4).back(), milliseconds(10000));
  EXPECT_EQ(backend.count("GET", "/health"), 1u);
  EXPECT_FALSE(store().online.load());

  // A good probe sets the flag and a pass follows at once.
  backend.on("GET", "/health", Reply::json(200, Json::object()));
  backend.on("POST", "/companies/7/invoices", Reply::json(201, Json::object()));
  clock.release();
  EXPECT_EQ(clock.waits_once(5).back(), milliseconds(60000));
  EXPECT_TRUE(store().online.load());
  EXPECT_EQ(row(second).status, "issued");
  EXPECT_TRUE(kv("last_sync"));

  app.runtime->stop();  // before the clock goes
}

TEST_F(Loop, StartedOnTheRuntimeItKeepsSending) {
  test::ParkingSleep sleep;
  backend.on("POST", "/companies/7/invoices", Reply::json(201, Json::object()));
  queue("7");
  offline::sync::LoopSettings quick;
  quick.first_wait = milliseconds(1);
  quick.online_wait = milliseconds(20);
  quick.offline_wait = milliseconds(20);
  app::spawn_sync_loop(app.app, app.server, sleep.settings(quick));
  auto sent = [&](size_t n) {
    for (int i = 0; i < 2000 && backend.count("POST", "/companies/7/invoices") < n; ++i) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    return backend.count("POST", "/companies/7/invoices");
  };
  EXPECT_EQ(sent(1), 1u);
  // A row captured later goes with a later pass.
  queue("7");
  EXPECT_EQ(sent(2), 2u);
  // Ends between passes: the answer to that sale may still be on its way.
  EXPECT_TRUE(sleep.park());
}

struct ProbeCase {
  std::string name;
  Reply reply;
  bool healthy;
};
void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name;
}

class Probe : public SyncFixture, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(Probe, HealthyOnlyFor2xxAndNeverTouchesTheFlag) {
  backend.on("GET", "/health", GetParam().reply);
  for (bool online : {false, true}) {
    store().online = online;
    EXPECT_EQ(run(offline::sync::probe_health(server(), milliseconds(300))), GetParam().healthy);
    EXPECT_EQ(store().online.load(), online);
  }
  const test::Recorded probe = backend.requests_to("/health").at(0);
  EXPECT_FALSE(probe.header("Authorization"));
  EXPECT_FALSE(probe.header("X-Request-ID"));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Probe,
    ::testing::Values(ProbeCase{"ok", Reply::json(200, Json::object()), true},
                      ProbeCase{"no_content", Reply::text(204, ""), true},
                      ProbeCase{"edge_299", Reply::text(299, "up"), true},
                      ProbeCase{"not_modified", Reply::text(304, ""), false},
                      ProbeCase{"not_found", Reply::json(404, Json::object()), false},
                      ProbeCase{"unavailable", Reply::json(503, Json::object()), false},
                      ProbeCase{"dropped", Reply::drop(), false},
                      ProbeCase{"too_slow", Reply::json(200, Json::object()).after(milliseconds(3000)),
                                false}));

TEST_F(Loop, AProbeOfABackendThatIsNotThereIsUnhealthy) {
  test::TestApp nowhere;  // the discard port: nothing listens
  EXPECT_FALSE(test::run_sync(nowhere.runtime->executor(), offline::sync::probe_health(*nowhere.server)));
}

TEST_F(Loop, ASynchronisationReadCarriesOnlyTheHeadersItNeeds) {
  backend.on("GET", "/me", Reply::json(200, {{"id", "u1"}}));
  offline::sync::SyncRequest read{"GET", "/me", std::nullopt, std::nullopt};
  offline::sync::SyncResult answer = run(offline::sync::backend_request(server(), std::move(read)));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"id":"u1"})");
  const test::Recorded sent = backend.requests_to("/me").at(0);
  EXPECT_EQ(sent.header("Authorization"), "Bearer " + sync_test::token_for("u1"));
  EXPECT_TRUE(sent.header("X-Request-ID"));
  EXPECT_FALSE(sent.header("Content-Type"));
  EXPECT_FALSE(sent.header("Idempotency-Key"));
  EXPECT_FALSE(sent.header("Accept-Language"));
  EXPECT_TRUE(sent.body.empty());
}

TEST_F(Loop, ABodyCutShortIsNoAnswer) {
  backend.on("GET", "/me", Reply::cut_body(200, R"({"id":)"));
  offline::sync::SyncRequest read{"GET", "/me", std::nullopt, std::nullopt};
  offline::sync::SyncResult answer = run(offline::sync::backend_request(server(), std::move(read)));
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().sign_in_problem);

  app.server->session.clear();
  offline::sync::SyncRequest again{"GET", "/me", std::nullopt, std::nullopt};
  answer = run(offline::sync::backend_request(server(), std::move(again)));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().sign_in_problem);
}

}  // namespace
