#include "offline/reads.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "common/percent.h"
#include "offline/selling.h"

namespace offline {

namespace {

constexpr std::string_view OFFLINE_HEADER = "X-VQ-Offline";

// Unicode's White_Space: GLib's test leaves out the two control characters U+000B (LINE
// TABULATION) and U+0085 (NEXT LINE).
bool is_white_space(gunichar c) {
  return c == 0x0b || c == 0x85 || g_unichar_isspace(c);
}

// Valid text is copied as it is and other text is repaired first, because the GLib functions that
// walk and lower it below expect valid UTF-8.
std::string valid_utf8(std::string_view text) {
  return common::is_valid_utf8(text) ? std::string(text) : common::utf8_lossy(text);
}

// The search text's number, or -1 when it is not a decimal integer.
int64_t number_or_none(std::string_view text) {
  // The searches compare this value with the number column, so "12" looks for number 12 and "abc"
  // for number -1.
  return parse_int64(text).value_or(-1);
}

// collect_bodies passes over unreadable rows itself, so the loop ends at the last row or at a
// failing step, keeping the rows gathered so far.
std::vector<Json> collect(Database& db, std::string_view sql, const std::vector<Param>& params) {
  std::vector<Json> rows;
  std::optional<Statement> statement = db.query(sql, params);
  if (!statement) return rows;
  while (std::optional<Json> row = collect_bodies(*statement)) rows.push_back(std::move(*row));
  return rows;
}

// None both when no text is found and when the stored body does not parse. For a GET, answer_get
// then goes on to the cache.
std::optional<Json> first_body(Database& db, std::string_view sql, std::string_view company,
                               std::string_view id) {
  std::optional<std::string> body = db.query_text(sql, {company, id});
  if (!body) return std::nullopt;
  return parse_json(*body);
}

std::string join_segments(std::span<const std::string> segments) {
  std::string joined;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) joined.push_back('/');
    joined.append(segments[i]);
  }
  return joined;
}

// The form decoding of a name or value: "+" is a space, then percent escapes, then lossy UTF-8.
std::string form_decode(std::string_view text) {
  // Plus signs are replaced before the percent escapes are decoded, so an encoded plus survives:
  // "a+b%2Bc" becomes "a b+c".
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return common::utf8_lossy(common::percent_decode(spaced));
}

// The local answer of a company path, when the local tables answer it.
std::optional<Json> local_answer(Database& db, std::span<const std::string> segments,
                                 std::string_view query) {
  if (segments.size() < 3 || segments[0] != "companies") return std::nullopt;
  const std::string& company = segments[1];
  const std::string& area = segments[2];
  if (area == "clients" && segments.size() == 3) {
    return page(search_clients(db, company, query_param(query, "search"), read_limit(query, 30)));
  }
  if (area == "clients" && segments.size() == 4) return client_by_id(db, company, segments[3]);
  if (area == "items" && segments.size() == 3) {
    return page(search_items(db, {.company = company,
                                  .search = query_param(query, "search"),
                                  .barcode = query_param(query, "barcode"),
                                  .category = query_param(query, "category_id"),
                                  .active_only = query_param(query, "status") == "active",
                                  .limit = read_limit(query, 60)}));
  }
  if (area == "items" && segments.size() == 4) return item_by_id(db, company, segments[3]);
  return std::nullopt;
}

// A sale (companies/{company}/invoices) or a cash movement
// (companies/{company}/cash-shifts/{shift}/movements) of the signed-in user, captured into the
// outbox; none for any other POST.
std::optional<http::Answer> capture_post(Store& store, const OfflineRequest& request) {
  const std::vector<std::string>& segments = request.segments;
  if (segments.size() == 3 && segments[2] == "invoices") {
    Captured<Json> sale = capture_offline_sale(store, {.company = request.company,
                                                       .user = request.user,
                                                       .body = request.body,
                                                       .idempotency_key = request.idempotency_key});
    if (!sale) return refusal_answer(request.lang, sale.error().message);
    return server::json_response(202, *sale);
  }
  if (segments.size() == 5 && segments[2] == "cash-shifts" && segments[4] == "movements") {
    Captured<Json> shift = capture_offline_cash_movement(
        store,
        {.company = request.company, .user = request.user, .shift_id = segments[3], .body = request.body});
    if (!shift) return refusal_answer(request.lang, shift.error().message);
    return server::json_response(200, *shift);
  }
  return std::nullopt;
}

}  // namespace

http::Answer offline_answer(Store& store, const OfflineRequest& request) {
  if (request.method == "GET") {
    if (std::optional<Json> value = answer_get(store, request.segments, request.query_suffix)) {
      http::Answer answer;
      // A stored JSON null is an answer of its own and gives 204. It differs from no value at all,
      // which falls through to the 503.
      if (value->is_null()) {
        answer.status = 204;
      } else {
        answer = server::json_response(200, *value);
      }
      answer.headers.add(std::string(OFFLINE_HEADER), "1");
      return answer;
    }
  } else if (request.method == "POST" && !request.user.empty() && !request.company.empty()) {
    // A refused capture is an answer too and is returned here, so just a POST to some other path
    // goes on to the error below.
    if (std::optional<http::Answer> captured = capture_post(store, request)) return std::move(*captured);
  }
  return server::error_answer(503, request.lang, "No se pudo conectar con el servidor.");
}

std::optional<Json> answer_get(Store& store, std::span<const std::string> segments,
                               std::string_view query_suffix) {
  // This is the cache key: the segments companies, c1 and settings with the suffix "?a=1" give
  // "companies/c1/settings?a=1".
  const std::string url = join_segments(segments) + std::string(query_suffix);
  // The outer optional is empty when with_db gives no result, the inner one when the lambda finds
  // nothing. Both end as none.
  std::optional<std::optional<Json>> found = with_db(store, [&](Database& db) -> std::optional<Json> {
    // A list read is always answered from the local table (a page, even an empty one), never
    // from the cache.
    if (std::optional<Json> local = local_answer(db, segments, query_suffix)) return local;
    std::optional<std::string> body = cache_get(db, url);
    if (!body) return std::nullopt;
    return parse_json(*body);
  });
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::string query_param(std::string_view query_suffix, std::string_view name) {
  while (query_suffix.starts_with('?')) query_suffix.remove_prefix(1);
  // Bounded by the query's length: every turn consumes at least one byte or ends.
  while (!query_suffix.empty()) {
    size_t amp = query_suffix.find('&');
    std::string_view pair = query_suffix.substr(0, amp);
    // Without a further "&" the rest becomes empty, which ends the loop after this pair.
    query_suffix = amp == std::string_view::npos ? std::string_view() : query_suffix.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view raw_name = pair.substr(0, eq);
    // A pair without "=" counts as a name with an empty value.
    std::string_view raw_value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // The name is decoded before it is compared, so "%6Cimit=5" matches "limit". The first match
    // wins: "limit=5&limit=9" gives "5".
    if (form_decode(raw_name) == name) return form_decode(raw_value);
  }
  return {};
}

int64_t read_limit(std::string_view query_suffix, int64_t fallback) {
  int64_t limit = parse_int64(query_param(query_suffix, "limit")).value_or(fallback);
  // The clamp covers the fallback too. "limit=0" gives 1 and "limit=900" gives 500.
  return std::clamp<int64_t>(limit, 1, 500);
}

std::string trim_unicode(std::string_view text) {
  const std::string valid = valid_utf8(text);
  const char* begin = valid.data();
  const char* end = begin + valid.size();
  // The full size marks that no visible character has been met, as a real offset is always
  // smaller. For " a b " first becomes 1 and last 4, so "a b" remains with its inner space.
  size_t first = valid.size();
  size_t last = 0;
  for (const char* p = begin; p < end; p = g_utf8_next_char(p)) {
    if (is_white_space(g_utf8_get_char(p))) continue;
    if (first == valid.size()) first = static_cast<size_t>(p - begin);
    last = static_cast<size_t>(g_utf8_next_char(p) - begin);
  }
  if (first == valid.size()) return {};
  return valid.substr(first, last - first);
}

std::string unicode_lowercase(std::string_view text) {
  const std::string valid = valid_utf8(text);
  // GLib stops at a NUL byte, so each piece between NULs is lowered on its own.
  std::string lowered;
  size_t start = 0;
  // The comparison includes the end, so a text that ends in NUL gets one more turn with an empty
  // piece, and that turn leaves through the break.
  while (start <= valid.size()) {
    size_t nul = valid.find('\0', start);
    size_t stop = nul == std::string::npos ? valid.size() : nul;
    // g_utf8_strdown returns newly allocated memory, which the unique_ptr releases with g_free on
    // each turn.
    std::unique_ptr<gchar, decltype(&g_free)> piece(
        g_utf8_strdown(valid.data() + start, static_cast<gssize>(stop - start)), &g_free);
    lowered.append(piece ? piece.get() : "");
    if (nul == std::string::npos) break;
    lowered.push_back('\0');
    start = nul + 1;
  }
  return lowered;
}

std::vector<Json> search_clients(Database& db, std::string_view company, std::string_view search,
                                 int64_t limit) {
  const std::string trimmed = trim_unicode(search);
  const std::string pattern = "%" + unicode_lowercase(search) + "%";
  // An empty trimmed text makes the first alternative true, so a blank search lists the company's
  // clients up to the limit.
  return collect(db,
                 "SELECT body FROM clients WHERE company = ?1 "
                 "AND (?2 = '' OR lower(name) LIKE ?3 OR lower(document) LIKE ?3 OR number = ?4) "
                 "ORDER BY final DESC, name COLLATE NOCASE LIMIT ?5",
                 {company, trimmed, pattern, number_or_none(trimmed), limit});
}

std::vector<Json> search_items(Database& db, const ItemSearch& query) {
  const std::string trimmed = trim_unicode(query.search);
  const std::string pattern = "%" + unicode_lowercase(query.search) + "%";
  std::string_view number_text = trimmed;
  while (number_text.starts_with('#')) number_text.remove_prefix(1);
  return collect(db,
                 "SELECT body FROM items WHERE company = ?1 "
                 "AND (?2 = '' OR lower(name) LIKE ?3 OR lower(barcode) LIKE ?3 OR number = ?4) "
                 "AND (?5 = '' OR barcode = ?5) "
                 "AND (?6 = '' OR category_id = ?6) "
                 "AND (?7 = 0 OR active = 1) "
                 "ORDER BY name COLLATE NOCASE LIMIT ?8",
                 {query.company, trimmed, pattern, number_or_none(number_text), query.barcode, query.category,
                  int64_t{query.active_only ? 1 : 0}, query.limit});
}

Json page(std::vector<Json> rows) {
  // Counted before the rows are moved into the answer.
  const auto found = static_cast<int64_t>(rows.size());
  Json answer = Json::object();
  answer["data"] = Json(std::move(rows));
  answer["page"] = 1;
  // The page size stays at least 1, even when the total is 0.
  answer["page_size"] = found == 0 ? 1 : found;
  answer["total"] = found;
  answer["total_pages"] = 1;
  return answer;
}

// The company is part of the condition, so an id that belongs to another company is not found.
std::optional<Json> client_by_id(Database& db, std::string_view company, std::string_view id) {
  return first_body(db, "SELECT body FROM clients WHERE company = ?1 AND id = ?2", company, id);
}

std::optional<Json> item_by_id(Database& db, std::string_view company, std::string_view id) {
  return first_body(db, "SELECT body FROM items WHERE company = ?1 AND id = ?2", company, id);
}

std::optional<Json> collect_bodies(Statement& statement) {
  // The statement keeps its position between calls, so each call resumes after the row returned
  // last. This is what lets collect loop over it.
  while (statement.step() == Statement::Step::Row) {
    std::optional<std::string_view> body = statement.text(0);
    if (!body) continue;
    if (std::optional<Json> value = parse_json(*body)) return value;
  }
  return std::nullopt;
}

}  // namespace offline
