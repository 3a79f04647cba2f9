#pragma once
// Answers to the web client's requests while the backend cannot be reached: reads from the local
// copy and the cache, every answer marked with "X-VQ-Offline: 1".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/http.h"
#include "offline/store.h"
#include "server/answers.h"

namespace offline {

// A backend request as the proxy hands it over.
struct OfflineRequest {
  std::string method;
  std::vector<std::string> segments;  // the backend path after "/api/backend/", decoded
  std::string query_suffix;           // "?" and the query as received, or empty
  std::string company;                // the second segment under "companies", else empty
  std::string user;                   // the signed-in user, or empty
  std::string body;
  std::string idempotency_key;  // or empty
  server::Lang lang = server::Lang::Other;
};

http::Answer offline_answer(Store& store, const OfflineRequest& request);

// The JSON of a GET from the local copy or the cache; none when nothing is stored for it.
std::optional<Json> answer_get(Store& store, std::span<const std::string> segments,
                               std::string_view query_suffix);

// The decoded value of the first pair with that name in a form-encoded query ("?" optional), or "".
std::string query_param(std::string_view query_suffix, std::string_view name);
// The query's "limit" as 1 to 500; the default when it is absent or not an integer.
int64_t read_limit(std::string_view query_suffix, int64_t fallback);

// The search text with Unicode white space removed at both ends, and in lower case by the full
// Unicode rules.
std::string trim_unicode(std::string_view text);
std::string unicode_lowercase(std::string_view text);

std::vector<Json> search_clients(Database& db, std::string_view company, std::string_view search,
                                 int64_t limit);
// A search of the local catalogue; an empty text does not filter.
struct ItemSearch {
  std::string_view company;
  std::string_view search;    // in the name, the barcode or the number
  std::string_view barcode;   // the whole barcode
  std::string_view category;  // the category's id
  bool active_only = false;
  int64_t limit = 0;
};
std::vector<Json> search_items(Database& db, const ItemSearch& query);

// The answer to a list read: every row found on one page.
Json page(std::vector<Json> rows);

std::optional<Json> client_by_id(Database& db, std::string_view company, std::string_view id);
std::optional<Json> item_by_id(Database& db, std::string_view company, std::string_view id);

// The next row's first column as JSON, skipping rows that are not one JSON value; none when the
// rows end or a step fails.
std::optional<Json> collect_bodies(Statement& statement);

}  // namespace offline
