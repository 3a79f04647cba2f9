// The outbox send with each of its requests failing in turn, in each manner: sales and a cash
// movement of two companies captured offline, sent while the backend drops, cuts, refuses, answers
// 503 or loses its answers after it committed, with or without a token refresh on the way. The
// program flushes until the outbox is empty; each operation is then at the backend exactly once,
// under its own key, and each company's in the order it was captured.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "common/crypto.h"
#include "offline/outbox.h"
#include "offline/status.h"
#include "offline/sync.h"
#include "support/failure_walk.h"
#include "support/run_sync.h"
#include "support/test_app.h"

namespace {

using offline::Json;
using test::Fault;
using test::Recorded;
using test::Reply;

const std::string SALE =
    R"({"lines":[{"item_id":"i1","quantity_milli":1000}],"payments":[{"amount_cents":100,"method":"cash"}]})";
const std::string WITHDRAWAL = R"({"type":"withdrawal","amount_cents":50,"reason":"cambio"})";

// The backend of the walk. It keeps each operation by its Idempotency-Key and answers a repeat with
// what it kept; it takes only the access token it issued last and renews it once per refresh
// token; it answers a synchronisation pass's reads with what lets a company sell offline.
class Ledger {
 public:
  struct Commit {
    std::string company;
    std::string key;
    std::string ref;  // the operation's offline ref
  };

  // New tokens for the user "u1", which the backend takes from now on.
  server::Tokens sign_in() {
    std::lock_guard lock(m_mutex);
    return issue();
  }
  // The backend stops taking the access token it issued, as when it expired on its side.
  void expire_access() {
    std::lock_guard lock(m_mutex);
    m_access = "expired";
  }
  std::vector<Commit> commits() {
    std::lock_guard lock(m_mutex);
    return m_commits;
  }

  Reply answer(const Recorded& request) {
    std::lock_guard lock(m_mutex);
    if (request.path == "/auth/refresh") {
      const Json body = Json::parse(request.body, nullptr, false);
      if (!body.is_object() || body.value("refresh_token", "") != m_refresh) {
        return Reply::json(401, {{"error", "Sesión expirada."}});
      }
      const server::Tokens tokens = issue();
      return Reply::json(200, {{"access_token", tokens.access_token},
                               {"refresh_token", tokens.refresh_token},
                               {"expires_in", 3600}});
    }
    if (request.header("authorization") != "Bearer " + m_access) {
      return Reply::json(401, {{"error", "No autenticado."}});
    }
    const std::vector<std::string> segments = split(request.path);
    if (segments.size() < 3 || segments[0] != "companies")
      return Reply::json(404, {{"error", "No encontrado."}});
    const std::string& company = segments[1];
    const std::string rest = request.path.substr(("/companies/" + company + "/").size());
    if (request.method == "GET") {
      if (rest == "settings") return Reply::json(200, {{"offline_sales_enabled", true}});
      if (rest == "cash-shifts/current") {
        return Reply::json(200, {{"id", "s1"}, {"expected_cents", 0}, {"movements", Json::array()}});
      }
      if (rest == "sync") {
        return Reply::json(200, {{"items", Json::array()},
                                 {"clients", Json::array()},
                                 {"tombstones", {{"items", Json::array()}, {"clients", Json::array()}}},
                                 {"cursor", "rev-1"},
                                 {"as_of", offline::utc_now_text()}});
      }
    }
    if (request.method == "POST" && (rest == "invoices" || rest == "cash-shifts/s1/movements")) {
      return commit(company, request);
    }
    return Reply::json(404, {{"error", "No encontrado."}});
  }

 private:
  static std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> segments;
    size_t start = 1;
    while (start <= path.size()) {
      size_t slash = std::min(path.find('/', start), path.size());
      segments.push_back(path.substr(start, slash - start));
      start = slash + 1;
    }
    return segments;
  }

  server::Tokens issue() {
    const std::string serial = std::to_string(++m_serial);
    m_access = "h." +
               common::base64_encode(Json{{"sub", "u1"}, {"n", serial}}.dump(), common::Base64::UrlUnpadded) +
               ".s";
    m_refresh = "refresh-" + serial;
    return server::Tokens{m_access, m_refresh, static_cast<uint64_t>(offline::unix_now() + 3600), false};
  }

  Reply commit(const std::string& company, const Recorded& request) {
    const std::string key = request.header("idempotency-key").value_or("");
    if (auto kept = m_kept.find(key); kept != m_kept.end()) return Reply::json(201, kept->second);
    const Json body = Json::parse(request.body, nullptr, false);
    const std::string ref =
        body.is_object() && body.contains("offline") ? body["offline"].value("ref", "") : "";
    m_commits.push_back({company, key, ref});
    Json answer{{"id", "op-" + std::to_string(m_commits.size())},
                {"offline", {{"ref", ref}, {"status", "issued"}}}};
    if (!key.empty()) m_kept[key] = answer;
    return Reply::json(201, answer);
  }

  std::mutex m_mutex;
  int m_serial = 0;
  std::string m_access;
  std::string m_refresh;
  std::map<std::string, Json> m_kept;  // answers by Idempotency-Key
  std::vector<Commit> m_commits;       // in the order the backend committed them
};

// One run: the user signed in, companies A and B ready to sell offline, and while the backend
// could not be reached three sales of A (the second with no key of the web client), a withdrawal
// of A and two sales of B captured, interleaved.
class OutboxRun {
 public:
  explicit OutboxRun(bool keep_alive) : backend({.keep_alive = keep_alive}) {
    backend.fallback([this](const Recorded& request) { return ledger.answer(request); });
    app.open_offline_store();
    sign_in();
    for (const std::string company : {"A", "B"}) {
      for (const std::string read : {"settings", "cash-shifts/current"}) {
        EXPECT_EQ(app.get("/api/backend/companies/" + company + "/" + read).status, 200) << company << read;
      }
    }
    test::run_sync(app.runtime->executor(), offline::sync::run_sync_pass(*app.server));
    app.server->offline.online = false;
    capture("A", "invoices", SALE, "web-a1");
    capture("B", "invoices", SALE, "web-b1");
    capture("A", "invoices", SALE, "");
    capture("A", "cash-shifts/s1/movements", WITHDRAWAL, "");
    capture("B", "invoices", SALE, "web-b2");
    capture("A", "invoices", SALE, "web-a3");
    app.server->offline.online = true;
  }

  void sign_in() { app.server->session.set(ledger.sign_in()); }

  void capture(const std::string& company, const std::string& path, const std::string& body,
               const std::string& key) {
    http::Headers headers;
    headers.add("Content-Type", "application/json");
    if (!key.empty()) headers.add("Idempotency-Key", key);
    const http::Answer answer = app.post("/api/backend/companies/" + company + "/" + path, body, headers);
    // A sale gets its provisional ticket; a movement, the drawer as it is now.
    EXPECT_EQ(answer.status, path == "invoices" ? 202 : 200) << company << " " << path << ": " << answer.body;
  }

  void flush() { test::run_sync(app.runtime->executor(), offline::sync::flush_outbox(*app.server)); }

  std::vector<offline::OutboxRow> rows() {
    return offline::with_db(app.server->offline,
                            [](offline::Database& db) {
                              return offline::query_outbox(db, offline::select_outbox(" ORDER BY id"), {});
                            })
        .value_or(std::vector<offline::OutboxRow>{});
  }
  size_t pending() {
    size_t n = 0;
    for (const offline::OutboxRow& row : rows()) n += row.status == "pending" ? 1 : 0;
    return n;
  }

  // No operation was committed twice, under the same key or another one.
  void expect_nothing_doubled() {
    std::set<std::string> refs;
    for (const Ledger::Commit& commit : ledger.commits()) {
      EXPECT_TRUE(refs.insert(commit.ref).second) << "committed twice: " << commit.ref;
    }
  }

  // Every captured operation at the backend exactly once, under its row's key, and each company's
  // in capture order; every row issued.
  void expect_each_once_in_order() {
    std::map<std::string, std::vector<std::string>> captured;   // refs by company, in capture order
    std::map<std::string, std::vector<std::string>> committed;  // refs by company, in commit order
    std::map<std::string, std::string> keys;                    // the key of each ref
    for (const offline::OutboxRow& row : rows()) {
      EXPECT_EQ(row.status, "issued") << row.ref << " " << row.last_error;
      captured[row.company].push_back(row.ref);
      keys[row.ref] = row.idempotency_key.empty() ? "offline-" + row.ref : row.idempotency_key;
    }
    for (const Ledger::Commit& commit : ledger.commits()) {
      committed[commit.company].push_back(commit.ref);
      EXPECT_EQ(commit.key, keys[commit.ref]) << "sent under another key";
    }
    EXPECT_EQ(committed, captured);
  }

  Ledger ledger;  // first: the backend answers with it until it stops
  test::FakeBackend backend;
  test::TestApp app{{.backend_base = backend.base_url()}};
};

// Whether the backend no longer takes the access token, so that the first send is answered 401
// and refreshes.
using SendCase = test::WalkCase<bool>;

class OutboxWalk : public ::testing::TestWithParam<SendCase> {};

TEST_P(OutboxWalk, EachOperationReachesTheBackendOnceInOrder) {
  const SendCase& send = GetParam();
  const bool token_expired = send.variant;
  const size_t requests = test::walk_failures([&](size_t n) {
    OutboxRun run(send.keep_alive);
    if (::testing::Test::HasFatalFailure()) return false;
    EXPECT_EQ(run.pending(), 6u);
    if (token_expired) run.ledger.expire_access();
    run.backend.fail({.fault = send.fault, .nth = n});
    // The synchronisation loop: a good probe turns the flag on, and the cashier signs in again when
    // the session is gone.
    for (int round = 0; round < 8 && run.pending() > 0; ++round) {
      if (!run.app.server->session.is_signed_in()) run.sign_in();
      run.app.server->offline.online = true;
      run.flush();
      run.expect_nothing_doubled();
    }
    const std::optional<Recorded> failed = run.backend.failed_request();
    SCOPED_TRACE(failed ? "failed " + failed->method + " " + failed->path : std::string("no failure"));
    EXPECT_EQ(run.pending(), 0u);
    run.expect_each_once_in_order();
    return failed.has_value();
  });
  // Six sends, a warm cache for each company, and the refresh with its resend.
  EXPECT_GT(requests, token_expired ? 8u : 6u) << "the send's requests were not all walked";
}

INSTANTIATE_TEST_SUITE_P(Walk, OutboxWalk,
                         ::testing::ValuesIn(test::walk_cases<bool>({{"token_taken", false},
                                                                     {"token_expired", true}})),
                         [](const auto& info) { return info.param.name; });

}  // namespace
