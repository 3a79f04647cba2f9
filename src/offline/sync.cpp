#include "offline/sync.h"

#include <set>
#include <vector>

#include "common/percent.h"
#include "offline/cache.h"
#include "offline/outbox.h"
#include "offline/reads.h"
#include "server/server.h"

namespace offline::sync {

namespace {

using asio::awaitable;

// A company is refreshed while its last recorded use is younger than this.
constexpr int64_t RECENT_USE = 604800;

// The cached answers of a company, in the order they are refreshed; "{}" is the company.
constexpr std::string_view CACHE_TEXTS[] = {
    "companies/{}/settings",
    "companies/{}/cash-shifts/current",
    "companies/{}",
    "companies/{}/me",
    "companies/{}/custom-fields",
    "companies/{}/units",
    "companies/{}/categories?active=true",
    "companies/{}/payment-methods?use=sales",
    "companies/{}/payment-methods",
    "companies/{}/bank-accounts",
    "companies/{}/promotions/current",
    "me",
    "companies",
    "business-types",
};

// One cached answer: its cache key, and the backend path that answers it.
struct CachedPath {
  // The key holds the identifiers as they are and the path holds them percent-encoded: for company
  // "a b" the key has "companies/a b/settings" and the path "/companies/a%20b/settings".
  std::string key;
  std::string path;
};

// Replaces the first "{}" only, which is enough because no text in the table has two; a text
// without one, such as "me", comes back unchanged.
std::string with_company(std::string_view text, std::string_view company) {
  std::string out(text);
  if (size_t at = out.find("{}"); at != std::string::npos) out.replace(at, 2, company);
  return out;
}

// A sign-in problem does not show that the backend is out of reach, so the flag stays as it is in
// that case.
void clear_online_unless_sign_in(Store& store, const SyncFailure& failure) {
  if (!failure.sign_in_problem) store.online.exchange(false);
}

// Anything but a JSON true, including missing settings or the text "true", counts as disabled, and
// the catalogue is then not pulled.
bool offline_sales_enabled(const std::optional<Json>& settings) {
  if (!settings || !settings->is_object()) return false;
  auto enabled = settings->find("offline_sales_enabled");
  return enabled != settings->end() && enabled->is_boolean() && enabled->get<bool>();
}

// The query is cut off first: "companies/7/categories?active=true" gives companies, 7, categories.
// An empty text gives one empty segment.
std::vector<std::string> split_path(std::string_view text) {
  std::string_view path = text.substr(0, text.find('?'));
  std::vector<std::string> segments;
  // Bounded by the path's length: every turn consumes a segment and its "/".
  while (true) {
    const size_t slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

// The "id" texts of the cached companies list (an array, or an object with a "data" array); none
// when there is no such list, so that nothing is filtered.
std::optional<std::set<std::string>> known_companies(Store& store) {
  CachedJson cached = cached_json(store, "companies");
  if (!cached.value) return std::nullopt;
  const Json* list = &*cached.value;
  // An object without "data" gives none, which turns filtering off, whereas an empty array gives
  // an empty set, which filters out every company.
  if (list->is_object()) {
    auto data = list->find("data");
    if (data == list->end()) return std::nullopt;
    list = &*data;
  }
  if (!list->is_array()) return std::nullopt;
  std::set<std::string> ids;
  for (const Json& company : *list) {
    if (std::optional<std::string> id = id_of(company)) ids.insert(std::move(*id));
  }
  return ids;
}

// The companies used in the last 7 days, in the order the store lists their entries.
std::vector<std::string> recent_companies(Store& store, int64_t now,
                                          const std::optional<std::set<std::string>>& known) {
  return with_db(store,
                 [&](Database& db) {
                   std::vector<std::string> recent;
                   std::optional<Statement> keys =
                       db.query("SELECT substr(key, 9) FROM kv WHERE key LIKE 'company:%'", {});
                   if (!keys) return recent;
                   while (std::optional<std::string> id = next_text_row(*keys)) {
                     const std::optional<std::string> used = kv_get(db, "company:" + *id);
                     const int64_t used_at = used ? parse_int64(*used).value_or(0) : 0;
                     if (used_at > now - RECENT_USE && (!known || known->contains(*id)))
                       recent.push_back(std::move(*id));
                   }
                   return recent;
                 })
      .value_or(std::vector<std::string>{});
}

// Collects everything into a vector before the first request, so no statement stays open and no db
// mutex stays held while warm_cache waits for the network. The price lists named by the company's
// stored clients follow the fixed entries, each once.
std::vector<CachedPath> cached_paths(Store& store, std::string_view company) {
  std::vector<CachedPath> paths;
  const std::string encoded = common::percent_encode_segment(company);
  for (std::string_view text : CACHE_TEXTS) {
    paths.push_back({with_company(text, company), "/" + with_company(text, encoded)});
  }
  with_db(store, [&](Database& db) {
    std::optional<Statement> lists = db.query(
        "SELECT DISTINCT json_extract(body, '$.price_list_id') FROM clients "
        "WHERE company = ?1 AND json_extract(body, '$.price_list_id') IS NOT NULL",
        {company});
    if (!lists) return;
    while (lists->step() == Statement::Step::Row) {
      // Only a text identifier names a price list.
      if (std::optional<std::string_view> id = lists->stored_text(0)) {
        paths.push_back({"companies/" + std::string(company) + "/price-lists/" + std::string(*id),
                         "/companies/" + encoded + "/price-lists/" + common::percent_encode_segment(*id)});
      }
    }
  });
  return paths;
}

// Reads the stored current shift without a request. An absent shift, register or warehouse gives
// an empty text, which pull_catalogue passes on to pull_path.
std::string warehouse_of(Store& store, const std::string& company) {
  const std::vector<std::string> segments = {"companies", company, "cash-shifts", "current"};
  std::optional<Json> shift = answer_get(store, segments, "");
  if (!shift || !shift->is_object()) return {};
  auto found = shift->find("register");
  if (found == shift->end() || !found->is_object()) return {};
  auto warehouse = found->find("warehouse_id");
  return warehouse != found->end() && warehouse->is_string() ? warehouse->get<std::string>() : std::string();
}

awaitable<void> wait_for(std::chrono::milliseconds duration) {
  // The timer is a local of the coroutine, so it lives in the frame until the wait is over.
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

// Gives the same keys that cached_paths starts with, without the price lists.
std::vector<std::string> cache_texts(std::string_view company) {
  std::vector<std::string> texts;
  for (std::string_view text : CACHE_TEXTS) texts.push_back(with_company(text, company));
  return texts;
}

awaitable<void> flush_outbox(server::Server& server) {
  Store& store = server.offline;
  FlushSets sets;
  {
    // One flush at a time: a row is never sent by two flushes at once, and the second one reads
    // the outbox after the first has recorded its answers.
    common::AsyncMutex::Guard sending = co_await store.flush_lock.lock();
    // Who is signed in is read only now: while this flush waited, one user may have signed out and
    // another in, and a row must never go out under anyone's token but its own user's.
    const std::optional<server::Tokens> tokens = server.session.tokens();
    if (!tokens) co_return;
    const std::optional<std::string> user = server::user_id_from_token(tokens->access_token);
    if (!user) co_return;
    const std::vector<OutboxRow> rows =
        with_db(store, [](Database& db) {
          return query_outbox(db, select_outbox(" WHERE status = 'pending' ORDER BY id"), {});
        }).value_or(std::vector<OutboxRow>{});
    for (const OutboxRow& row : rows) {
      if (row.user_id != *user) continue;
      if (sets.held_back.contains(row.company)) continue;
      SyncRequest send{"POST", "/" + encode_backend_path(row.path), row.body,
                       send_key(row.idempotency_key, row.ref), *user};
      SyncResult sent = co_await backend_request(server, std::move(send));
      if (!sent) {
        clear_online_unless_sign_in(store, sent.error());
        break;
      }
      const SendOutcome outcome = classify_answer(sent->status, sent->body);
      with_db(store, [&](Database& db) { record_outcome(db, row.id, outcome); });
      sets.add(row.company, outcome.outcome);
    }
  }
  for (const std::string& company : sets.sent) co_await warm_cache(server, company);
}

// Taking the shared_ptr by value keeps the server alive for as long as the loop is suspended or
// running.
awaitable<void> sync_loop(std::shared_ptr<server::Server> server, LoopSettings settings) {
  Store& store = server->offline;
  auto sleep = settings.sleep ? settings.sleep : wait_for;
  co_await sleep(settings.first_wait);
  // For the whole run: every turn waits one of the two intervals.
  while (true) {
    if (!store.online.load()) {
      const bool healthy = co_await probe_health(*server, settings.probe_timeout);
      if (healthy) store.online.exchange(true);
    }
    // Reads the flag again instead of using an else, so a successful probe leads to a pass in the
    // same turn.
    if (store.online.load()) co_await run_sync_pass(*server);
    // Read after the pass, which may have cleared the flag; the offline interval then applies at
    // once.
    co_await sleep(store.online.load() ? settings.online_wait : settings.offline_wait);
  }
}

awaitable<void> run_sync_pass(server::Server& server) {
  Store& store = server.offline;
  std::optional<common::AsyncMutex::Guard> pass = store.sync_lock.try_lock();
  if (!pass) co_return;
  if (!server.session.tokens()) co_return;

  co_await flush_outbox(server);
  if (!store.online.load()) co_return;

  const int64_t now = unix_now();
  const std::vector<std::string> recent = recent_companies(store, now, known_companies(store));
  for (const std::string& company : recent) {
    co_await warm_cache(server, company);
    if (!store.online.load()) co_return;
    const std::vector<std::string> settings_path = {"companies", company, "settings"};
    if (!offline_sales_enabled(answer_get(store, settings_path, ""))) continue;
    const bool pulled = co_await pull_catalogue(server, company);
    if (!pulled && !store.online.load()) co_return;
  }
  // An older time only makes the offline status show an older pass.
  with_db(store, [](Database& db) { (void)kv_set(db, "last_sync", std::to_string(unix_now())); });
}

// The company is taken by value because a reference could dangle while the coroutine is suspended.
// A 200 or 204 answer is stored; any other status leaves the earlier entry in place, and a request
// without an answer ends the refresh.
awaitable<void> warm_cache(server::Server& server, std::string company) {
  Store& store = server.offline;
  for (const CachedPath& cached : cached_paths(store, company)) {
    SyncRequest read{"GET", cached.path, std::nullopt, std::nullopt};
    SyncResult answer = co_await backend_request(server, std::move(read));
    if (!answer) {
      clear_online_unless_sign_in(store, answer.error());
      co_return;
    }
    if (answer->status == 200) {
      remember_answer(store, company, split_path(cached.key), cached.key, answer->body);
    } else if (answer->status == 204) {
      remember_no_content(store, cached.key, company);
    }
  }
}

awaitable<bool> pull_catalogue(server::Server& server, std::string company) {
  Store& store = server.offline;
  const std::string warehouse = warehouse_of(store, company);
  const std::string cursor =
      with_db(store, [&](Database& db) { return kv_get(db, "cursor:" + company).value_or(""); }).value_or("");
  std::string page;
  for (int pages = 0; pages < MAX_PULL_PAGES; ++pages) {
    SyncRequest read{"GET",
                     pull_path({.company = company, .cursor = cursor, .warehouse = warehouse, .page = page}),
                     std::nullopt, std::nullopt};
    SyncResult answer = co_await backend_request(server, std::move(read));
    if (!answer) {
      clear_online_unless_sign_in(store, answer.error());
      co_return false;
    }
    if (answer->status != 200) co_return false;
    const Json body = parse_json(answer->body).value_or(Json(nullptr));
    // A page whose rows did not commit fails the pull: were the cursor to move on, the next pull
    // would never ask for those rows again.
    const bool stored = with_db(store, [&](Database& db) {
                          return store_page(db, company, body).has_value();
                        }).value_or(true);
    if (!stored) co_return false;
    PageEnd end = read_page_end(body);
    if (end.next_page) {
      page = std::move(*end.next_page);
      continue;
    }
    // Each entry that fails stays as it was: an older cursor only pulls the same changes again, an
    // older sync time only stops offline selling sooner.
    with_db(store, [&](Database& db) {
      (void)kv_set(db, "cursor:" + company, end.cursor);
      (void)kv_set(db, "synced:" + company, std::to_string(unix_now()));
      (void)kv_set(db, "synced_at:" + company, end.as_of);
    });
    co_return true;
  }
  // A backend that never gives a last page: the cursor stays, and the next pass starts again.
  co_return false;
}

}  // namespace offline::sync
