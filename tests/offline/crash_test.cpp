// A capturing process killed at random moments leaves a sound file holding every capture it
// answered, each one whole: its row, its ticket number, its stock change and its drawer entry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <sstream>

#include "fixture.h"
#include "offline/cache.h"
#include "offline/outbox.h"
#include "offline/reads.h"

// Starts a child process that records sales without pause, kills it after a random time and opens
// the database it left behind. The child writes a line to a pipe after each sale it has been told
// is stored, so every complete line is a promise the file has to keep. The rounds share one file,
// which means that each child also has to carry on from whatever the one before it left.
extern char** environ;

namespace {

using offline::Json;
using offline_test::KEY;

struct Killed {
  std::string output;  // what the child wrote before it died
  bool was_killed = false;
};

// Starts the child, lets it capture for `run_for`, kills it with SIGKILL and gives what it wrote.
Killed run_and_kill(const std::filesystem::path& db_path, std::chrono::milliseconds run_for) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const std::string child = VENTARO_CAPTURE_CHILD;
  const std::string path = db_path.string();
  std::vector<char*> argv = {const_cast<char*>(child.c_str()), const_cast<char*>(path.c_str()),
                             const_cast<char*>(KEY.c_str()), const_cast<char*>("7"), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, child.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    throw std::runtime_error("the capture child could not start");
  }

  Killed result;
  char buffer[4096];
  // Drain the pipe while the child runs, so that it never waits on a full pipe.
  const auto kill_at = std::chrono::steady_clock::now() + run_for;
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(kill_at - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{out[0], POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the child ended on its own
    result.output.append(buffer, static_cast<size_t>(n));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  result.was_killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  // What it wrote before it died is still in the pipe; read to its end.
  for (ssize_t n = 0; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    result.output.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  return result;
}

// The references of the complete lines; a line cut short was never reported.
std::vector<std::string> reported_refs(const std::string& output) {
  std::vector<std::string> refs;
  size_t start = 0;
  // Goes from one line end to the next, so "A-1 k0\nA-2 k" gives just "A-1": the second line has
  // no end yet.
  for (size_t end = output.find('\n'); end != std::string::npos; end = output.find('\n', start)) {
    std::string line = output.substr(start, end - start);
    refs.push_back(line.substr(0, line.find(' ')));
    start = end + 1;
  }
  return refs;
}

std::set<std::string> texts(offline::Database& db, const std::string& sql) {
  std::set<std::string> out;
  auto rows = db.query(sql, {});
  while (rows) {
    std::optional<std::string> text = offline::next_text_row(*rows);
    if (!text) break;
    out.insert(*text);
  }
  return out;
}

int64_t integer(offline::Database& db, const std::string& sql) {
  auto row = db.query(sql, {});
  if (!row || row->step() != offline::Statement::Step::Row) throw std::runtime_error("no row: " + sql);
  return row->integer(0);
}

// A capture is all there or not at all: each queued cash sale and cash movement has its drawer
// entry and no entry lacks its row; the tracked item's stock is its start less what the queued sales
// sold; the ticket numbers run from 1 without a gap, the counter at the last one.
void expect_whole_captures(offline::Database& db, int64_t start_stock) {
  const std::set<std::string> moved_cash =
      texts(db,
            "SELECT ref FROM outbox WHERE kind = 'cash_movement' OR EXISTS (SELECT 1 FROM json_each(body, "
            "'$.payments') WHERE json_extract(value, '$.method') = 'cash')");
  std::set<std::string> entries;
  const Json drawer = Json::parse(offline::cache_get(db, "companies/7/cash-shifts/current").value_or("{}"));
  for (const Json& entry : drawer.value("movements", Json::array()))
    entries.insert(entry["id"].get<std::string>());
  EXPECT_EQ(entries, moved_cash) << "the drawer and the queued cash differ";

  const int64_t sold =
      integer(db,
              "SELECT COALESCE(SUM(json_extract(line.value, '$.quantity_milli')), 0) FROM outbox, "
              "json_each(outbox.body, '$.lines') AS line WHERE outbox.kind = 'invoice' "
              "AND json_extract(line.value, '$.item_id') = 'i1'");
  const std::optional<Json> item = offline::item_by_id(db, "7", "i1");
  ASSERT_TRUE(item);
  EXPECT_EQ((*item)["on_hand_milli"].get<int64_t>(), start_stock - sold) << "a stock change without its sale";

  const int64_t rows = integer(db, "SELECT COUNT(*) FROM outbox");
  EXPECT_EQ(integer(db, "SELECT COUNT(DISTINCT seq) FROM outbox"), rows) << "a ticket number given twice";
  EXPECT_EQ(integer(db, "SELECT COALESCE(MIN(seq), 1) FROM outbox"), 1);
  EXPECT_EQ(integer(db, "SELECT COALESCE(MAX(seq), 0) FROM outbox"), rows) << "a ticket number skipped";
  EXPECT_EQ(integer(db, "SELECT COALESCE((SELECT CAST(value AS INTEGER) FROM kv WHERE key = 'seq:7'), 0)"),
            rows)
      << "a ticket number used without its row";
}

class CrashDurability : public offline_test::StoreFixture {};

TEST_F(CrashDurability, EveryAnsweredCaptureSurvivesSigkillWhole) {
  open();
  with_db(store, [](offline::Database& conn) {
    ASSERT_TRUE(
        offline::cache_response(conn, "companies/7/settings", "7", R"({"offline_sales_enabled":true})"));
    ASSERT_TRUE(offline::cache_response(conn, "companies/7/cash-shifts/current", "7",
                                        R"({"expected_cents":0,"id":"s1"})"));
    ASSERT_TRUE(offline::kv_set(conn, "synced:7", std::to_string(offline::unix_now())));
    ASSERT_TRUE(offline::upsert_items(
        conn, "7",
        std::vector<Json>{
            Json::parse(R"({"id":"i1","price_cents":1500,"tracks_inventory":true,"on_hand_milli":0})")}));
  });
  store.db.lock()->reset();

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment_ms(0, 400);

  constexpr int KILLS = 24;
  size_t answered = 0;
  for (int round = 0; round < KILLS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Killed killed = run_and_kill(db_path(), std::chrono::milliseconds(moment_ms(random)));
    EXPECT_TRUE(killed.was_killed) << "the child ended before it was killed";
    std::vector<std::string> refs = reported_refs(killed.output);
    answered += refs.size();

    auto reopened = offline::open_offline_db(db_path(), KEY);
    ASSERT_TRUE(reopened) << reopened.error().text();
    EXPECT_EQ(reopened->query_text("PRAGMA integrity_check", {}), "ok");
    for (const std::string& ref : refs) {
      auto found =
          reopened->query("SELECT COUNT(*) FROM outbox WHERE ref = ?1 AND status = 'pending'", {ref});
      ASSERT_TRUE(found && found->step() == offline::Statement::Step::Row);
      EXPECT_EQ(found->integer(0), 1) << "answered capture " << ref << " is not in the outbox";
    }
    expect_whole_captures(*reopened, 0);
  }
  EXPECT_GT(answered, 0u) << "the child never got to capture";
  RecordProperty("answered", static_cast<int>(answered));
}

}  // namespace
