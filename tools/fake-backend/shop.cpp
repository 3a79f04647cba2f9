/*
 * Plays the online service for the seeded shops, keeping everything in memory: sign-in, catalogue,
 * sync, sales, cash drawer and update manifest. The server hands each request to answer(), which
 * holds m_mutex until the reply is built and passes the request on by path, so the handlers below
 * it share the state without locking again. Sales lower stock and raise m_revision, and the sync
 * route uses that number to send only what changed since a cursor. Sales and drawer movements look
 * for an earlier answer under their idempotency key before doing anything, and store their own
 * answer when they succeed.
 */
#include "shop.h"

#include <algorithm>
#include <cstdio>

#include "app/updater/updater.h"
#include "common/crypto.h"
#include "common/percent.h"
#include "common/text.h"
#include "offline/clock.h"
#include "offline/reads.h"

namespace fake_backend {

namespace {

using test::Recorded;
using test::Reply;

constexpr size_t SYNC_PAGE_SIZE = 200;
constexpr int64_t OPENING_CASH_CENTS = 500000;

// The "code" member is left out when no code is given, so a reader of the body must not count on
// it.
Reply error(int status, const std::string& text, const std::string& code = "") {
  Json body{{"error", text}};
  if (!code.empty()) body["code"] = code;
  return Reply::json(status, body);
}

Reply no_content() {
  return Reply::text(204, "", "application/json");
}

// Starts at 1 to skip the leading slash, and decodes each segment only after cutting, so an
// encoded slash stays inside its segment. "/companies/c-1/items" gives three segments; "/" gives
// one empty segment and an empty path gives none. A trailing slash adds an empty segment at the
// end.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> segments;
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    segments.push_back(common::percent_decode(path.substr(start, slash - start)));
    start = slash + 1;
  }
  return segments;
}

std::string query_value(const Recorded& request, const std::string& name) {
  return offline::query_param(request.query, name);
}

// Parses without exceptions: malformed text and valid JSON that is not an object both come back as
// nullopt.
std::optional<Json> json_body(const Recorded& request) {
  Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

// A missing member, a string and a number with a fraction all read as 0, so a caller cannot tell
// them from a real 0. post_movement() relies on this: its check for amounts above zero also
// catches an absent amount.
int64_t integer(const Json& object, const char* name) {
  if (!object.is_object()) return 0;
  auto member = object.find(name);
  return member != object.end() && member->is_number_integer() ? member->get<int64_t>() : 0;
}

std::string text(const Json& object, const char* name) {
  if (!object.is_object()) return {};
  auto member = object.find(name);
  return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// Lower-case ASCII with the accented letters of Spanish folded, so that "cafe" finds "Café".
std::string folded(std::string_view input) {
  // The accented letters are two bytes each in UTF-8, hence the comparison of substrings and the
  // jump by accented.size(). The result can be shorter than the input: the five bytes of "Café"
  // become the four of "cafe". Both the search text and the searched name must be folded, or they
  // do not meet.
  static const std::pair<std::string_view, char> accents[] = {
      {"á", 'a'}, {"é", 'e'}, {"í", 'i'}, {"ó", 'o'}, {"ú", 'u'}, {"ü", 'u'}, {"ñ", 'n'},
      {"Á", 'a'}, {"É", 'e'}, {"Í", 'i'}, {"Ó", 'o'}, {"Ú", 'u'}, {"Ü", 'u'}, {"Ñ", 'n'}};
  std::string out;
  for (size_t i = 0; i < input.size();) {
    bool replaced = false;
    for (const auto& [accented, plain] : accents) {
      if (input.substr(i, accented.size()) == accented) {
        out.push_back(plain);
        i += accented.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(common::ascii_lower(input[i++]));
  }
  return out;
}

// "rev-12" gives 12. A cursor without the prefix gives nullopt, which sync_page() turns into 0,
// the start of the history.
std::optional<int64_t> revision_of(const std::string& cursor) {
  if (!cursor.starts_with("rev-")) return std::nullopt;
  return offline::parse_int64(cursor.substr(4));
}

std::string padded(int64_t n, int width) {
  char out[32];
  std::snprintf(out, sizeof out, "%0*lld", width, static_cast<long long>(n));
  return out;
}

std::string base64url(const std::string& bytes) {
  return common::base64_encode(bytes, common::Base64::UrlUnpadded);
}

// The expected cash starts equal to the opening cash because there are no movements yet; from here
// on add_movement() keeps the two in step. The id is fixed, since a company holds at most one
// shift.
Json open_shift(const Company& company) {
  return Json{{"id", company.id + "-shift-1"},
              {"status", "open"},
              {"opened_at", offline::utc_now_text()},
              {"opening_cents", OPENING_CASH_CENTS},
              {"expected_cents", OPENING_CASH_CENTS},
              {"movements", Json::array()},
              {"register",
               {{"id", company.id + "-reg-1"}, {"name", "Caja 1"}, {"warehouse_id", company.id + "-w-1"}}}};
}

// The amount carries its sign: positive puts cash into the drawer, negative takes it out. Changing
// the list and expected_cents together keeps the rule that expected cash is the opening cash plus
// the sum of all movements. A sale of 2000 after opening with 500000 leaves 502000.
void add_movement(Json& shift, const std::string& type, int64_t signed_cents, const std::string& reason) {
  shift["expected_cents"] = integer(shift, "expected_cents") + signed_cents;
  shift["movements"].push_back(Json{{"id", common::uuid_v4()},
                                    {"type", type},
                                    {"amount_cents", signed_cents},
                                    {"reason", reason},
                                    {"created_at", offline::utc_now_text()}});
}

}  // namespace

Shop::Shop(ShopOptions options) : m_options(std::move(options)) {
  m_user = Json{{"id", "user-1"}, {"email", m_options.email}, {"first_name", "Ana"}, {"last_name", "Pérez"}};
  for (Company& company : seeded_companies()) {
    CompanyData data;
    // Each entry starts at the current revision, and only a later stock change gives it a newer
    // one. The bodies are moved out of the company, whose emptied lists are cleared below, so
    // CompanyData holds the one live copy of items and clients.
    for (Json& item : company.items) data.items.push_back({std::move(item), m_revision});
    for (Json& client : company.clients) data.clients.push_back({std::move(client), m_revision});
    company.items.clear();
    company.clients.clear();
    // Items retired before the seed: a first pull deletes whatever the program still had of them.
    for (int n = 1; n <= 3; ++n) {
      // Gives ids such as "c-1-i9001", which lie beyond the highest seeded number, 1000, so a
      // tombstone does not hit an item that exists.
      data.tombstones.push_back({"items", company.id + "-i9" + padded(n, 3), m_revision});
    }
    if (company.shift_open) data.shift = open_shift(company);
    // Keeps the seed's order for the list of companies, independent of how m_companies sorts its
    // keys. It has to come before the move below, which takes the id away.
    m_company_order.push_back(company.id);
    data.seed = std::move(company);
    m_companies.emplace(data.seed.id, std::move(data));
  }
}

void Shop::serve_on(test::FakeBackend& backend) {
  backend.fallback([this](const Recorded& request) { return answer(request); });
}

// Returns a copy made under the lock, so the caller can look through it while the server goes on
// adding sales.
std::vector<Invoice> Shop::invoices() const {
  std::lock_guard lock(m_mutex);
  return m_invoices;
}

// While this is on, a sale is still booked and its answer stored; only the connection is dropped
// in place of the reply. After it is switched off, a retry with the same key gets the stored
// answer and books nothing new.
void Shop::lose_invoice_answers(bool lose) {
  std::lock_guard lock(m_mutex);
  m_invoice_answers_lost = lose;
}

// The base address is kept because the manifest must give a full URL, while package_path() yields
// only the path. A second call replaces the update, and the package of the earlier version is no
// longer served under its path.
void Shop::publish_update(const std::string& base_url, PublishedUpdate update) {
  std::lock_guard lock(m_mutex);
  m_update_base = base_url;
  m_update = std::move(update);
}

// Used both for the URL in the manifest and for recognising the download in answer(), so the two
// cannot drift apart.
std::string Shop::package_path(const std::string& version) {
  return "/paquetes/ventaro-" + version + "-installer";
}

// The manifest in the program's own format; nothing published: 204, no update.
Reply Shop::manifest() const {
  if (!m_update) return no_content();
  Json platforms = Json::object();
  platforms[std::string(updater::platform_key())] = {{"url", m_update_base + package_path(m_update->version)},
                                                     {"signature", m_update->signature}};
  return Reply::json(200, {{"version", m_update->version},
                           {"notes", "Versión de demostración."},
                           {"pub_date", offline::utc_now_text()},
                           {"platforms", platforms}});
}

Reply Shop::answer(const Recorded& request) {
  // Held for the whole request, so requests are answered one at a time and a sale's checks and
  // changes cannot mix with another's.
  std::lock_guard lock(m_mutex);
  const std::vector<std::string> segments = split_path(request.path);
  if (segments.empty()) return error(404, "No encontrado.");
  if (request.path == "/health" && request.method == "GET") return Reply::json(200, {{"status", "ok"}});
  if (segments[0] == "auth" && segments.size() >= 2 && request.method == "POST") {
    // Joins the rest of the path again, so that "/auth/social/redeem" reaches auth() as
    // "social/redeem".
    std::string endpoint = segments[1];
    for (size_t i = 2; i < segments.size(); ++i) endpoint += "/" + segments[i];
    return auth(endpoint, request);
  }
  if (request.path == "/desktop/sign-in" && request.method == "GET") return sign_in_page(request);
  if (request.path == MANIFEST_PATH && request.method == "GET") return manifest();
  if (m_update && request.path == package_path(m_update->version) && request.method == "GET") {
    return Reply::text(200, m_update->package, "application/octet-stream");
  }

  // Everything above answers without a token: health, sign-in, and the manifest with its package.
  // A route added below this line requires one, and an unknown path without a token gets 401, not
  // 404.
  if (!signed_in(request)) return error(401, "No autenticado.");
  if (request.path == "/me" && request.method == "GET") return Reply::json(200, m_user);
  if (request.path == "/business-types" && request.method == "GET") {
    return Reply::json(200, {{"data", {{{"id", "retail"}, {"name", "Comercio"}}}}});
  }
  if (segments[0] == "companies") {
    if (segments.size() == 1) {
      if (request.method != "GET") return error(405, "Método no permitido.");
      Json data = Json::array();
      for (const std::string& id : m_company_order) data.push_back(company_summary(m_companies.at(id)));
      return Reply::json(200, {{"data", data}});
    }
    auto found = m_companies.find(segments[1]);
    if (found == m_companies.end()) return error(404, "Empresa no encontrada.");
    // The start at begin() + 2 is valid because the single-segment case has returned above. For
    // "/companies/c-1/items/x" the rest is "items" and "x".
    return company_route(found->second, std::vector<std::string>(segments.begin() + 2, segments.end()),
                         request);
  }
  return error(404, "No encontrado.");
}

Reply Shop::auth(const std::string& endpoint, const Recorded& request) {
  // A missing or malformed body becomes an empty object, so its fields read as empty text and are
  // refused by the ordinary comparisons and lookups below.
  const Json body = json_body(request).value_or(Json::object());
  if (endpoint == "login") {
    if (text(body, "email") != m_options.email || text(body, "password") != m_options.password) {
      return error(401, "Correo o contraseña incorrectos.");
    }
    Json answer = issue_tokens();
    answer["user"] = m_user;
    return Reply::json(200, answer);
  }
  if (endpoint == "refresh") {
    // The map tells for each issued token whether it can still be used. Spent tokens stay in it as
    // false and get the same 401 as unknown ones.
    auto found = m_refresh_tokens.find(text(body, "refresh_token"));
    if (found == m_refresh_tokens.end() || !found->second) return error(401, "Sesión expirada.");
    found->second = false;  // each refresh token is good once
    return Reply::json(200, issue_tokens());
  }
  if (endpoint == "logout") {
    // Only the refresh token is ended; access tokens already issued run until their expiry. An
    // unknown token is answered with ok as well, so signing out twice does no harm.
    auto found = m_refresh_tokens.find(text(body, "refresh_token"));
    if (found != m_refresh_tokens.end()) found->second = false;
    return Reply::json(200, {{"ok", true}});
  }
  if (endpoint == "social/redeem") {
    auto found = m_social_codes.find(text(body, "code"));
    if (found == m_social_codes.end()) return error(400, "El código no es válido.");
    const std::string challenge = found->second;
    // Erased before the verifier is checked, so a code is used up by its first attempt, even a
    // failed one. The challenge is copied beforehand because erasing invalidates found.
    m_social_codes.erase(found);
    const auto digest = common::sha256(text(body, "verifier"));
    // The challenge sent when sign-in began must be the unpadded base64url form of the verifier's
    // SHA-256 digest. This ties the code to the program that started the sign-in, since the
    // verifier itself is first sent here.
    if (base64url(std::string(digest.begin(), digest.end())) != challenge) {
      return error(400, "El código no es válido.");
    }
    Json answer = issue_tokens();
    answer["user"] = m_user;
    answer["created"] = false;
    return Reply::json(200, answer);
  }
  return error(404, "No encontrado.");
}

// The service's sign-in page: the provider's part is taken as done, and the browser is sent back
// to the program's loopback listener with a one-time code.
Reply Shop::sign_in_page(const Recorded& request) {
  const std::string port = query_value(request, "port");
  const std::string state = query_value(request, "state");
  const std::string challenge = query_value(request, "challenge");
  const std::string provider = query_value(request, "provider");
  if (port.empty() || state.empty() || challenge.empty() || (provider != "google" && provider != "apple")) {
    return Reply::text(400, "<p>Enlace incompleto.</p>", "text/html; charset=utf-8");
  }
  const std::string code = "code-" + padded(++m_token_counter, 6);
  // Stored under the code so that social/redeem can compare it with the verifier. The state is not
  // kept: it goes back in the redirect, where the program can match it to its own request.
  m_social_codes[code] = challenge;
  return Reply::text(302, "", "text/html; charset=utf-8")
      .with_header("Location", "http://127.0.0.1:" + port + "/callback?code=" + code + "&state=" + state);
}

Json Shop::issue_tokens() {
  // The counter is shared with the sign-in codes and rises with each use. As "jti" it makes two
  // access tokens differ even when they are issued within the same second.
  const int64_t n = ++m_token_counter;
  const int64_t expires = offline::unix_now() + m_options.token_lifetime_seconds;
  // Shaped as a signed token; only its payload's "sub" matters to the program.
  const std::string access = base64url(R"({"alg":"HS256","typ":"JWT"})") + "." +
                             base64url(Json{{"sub", m_user["id"]}, {"exp", expires}, {"jti", n}}.dump()) +
                             "." + base64url("firma-" + std::to_string(n));
  const std::string refresh = "refresh-" + padded(n, 6) + "-" + common::hex_lower(common::random_bytes(8));
  m_access_tokens[access] = expires;
  m_refresh_tokens[refresh] = true;
  return Json{
      {"access_token", access}, {"refresh_token", refresh}, {"expires_in", m_options.token_lifetime_seconds}};
}

// Looks the token up among those issued and does not examine its parts, so the text in the
// signature's place is never verified. The comparison is strict: a token issued at 1000 for 60
// seconds is accepted through 1059 and refused at 1060.
bool Shop::signed_in(const Recorded& request) const {
  const std::optional<std::string> authorization = request.header("authorization");
  if (!authorization || !authorization->starts_with("Bearer ")) return false;
  auto found = m_access_tokens.find(authorization->substr(7));
  return found != m_access_tokens.end() && found->second > offline::unix_now();
}

Json Shop::company_summary(const CompanyData& company) const {
  return Json{{"id", company.seed.id},
              {"name", company.seed.name},
              {"tax_id", company.seed.tax_id},
              {"role", "cashier"}};
}

Reply Shop::company_route(CompanyData& company, const std::vector<std::string>& rest,
                          const Recorded& request) {
  const Company& seed = company.seed;
  const bool get = request.method == "GET";
  // Empty when nothing follows the company id. The branches below test the number of segments as
  // well as the name, and whatever matches none of them falls through to the 404 at the end.
  const std::string first = rest.empty() ? "" : rest[0];
  if (rest.empty() && get) return Reply::json(200, company_summary(company));
  if (rest.size() == 1 && get) {
    if (first == "settings") {
      return Reply::json(200, {{"offline_sales_enabled", seed.offline_sales_enabled},
                               {"currency", "DOP"},
                               {"prices_include_tax", true},
                               {"ticket_footer", "¡Gracias por su compra!"}});
    }
    if (first == "me") return Reply::json(200, {{"role", "cashier"}, {"permissions", {"sell", "cash"}}});
    if (first == "items") return list(company.items, request, Listing::Items);
    if (first == "clients") return list(company.clients, request, Listing::Clients);
    if (first == "categories") return Reply::json(200, {{"data", seed.categories}});
    if (first == "units") return Reply::json(200, {{"data", {{{"id", "UND"}, {"name", "Unidad"}}}}});
    if (first == "payment-methods") {
      return Reply::json(200, {{"data",
                                {{{"id", "cash"}, {"name", "Efectivo"}},
                                 {{"id", "card"}, {"name", "Tarjeta"}},
                                 {{"id", "transfer"}, {"name", "Transferencia"}}}}});
    }
    if (first == "custom-fields" || first == "bank-accounts")
      return Reply::json(200, {{"data", Json::array()}});
    if (first == "sync") return sync_page(company, request);
  }
  if (rest.size() == 2 && get) {
    if (first == "items" || first == "clients") {
      for (const Entry& entry : first == "items" ? company.items : company.clients) {
        if (text(entry.body, "id") == rest[1]) return Reply::json(200, entry.body);
      }
      return error(404, "No encontrado.");
    }
    // A closed drawer is a normal state, answered with 204 and no body, not with 404.
    if (first == "cash-shifts" && rest[1] == "current") {
      return company.shift ? Reply::json(200, *company.shift) : no_content();
    }
    if (first == "promotions" && rest[1] == "current") return Reply::json(200, {{"data", Json::array()}});
    if (first == "price-lists") {
      return Reply::json(200, {{"id", rest[1]}, {"name", "Mayorista"}, {"discount_bp", 1000}});
    }
  }
  if (request.method == "POST") {
    if (rest.size() == 1 && first == "invoices") {
      // The sale is posted before the flag is looked at, so a dropped reply stands for a sale that
      // did reach the books. Repeats are dropped too while the flag is set.
      Reply invoiced = post_invoice(company, request);
      return m_invoice_answers_lost ? Reply::drop() : invoiced;
    }
    if (rest.size() == 3 && first == "cash-shifts" && rest[2] == "movements") {
      return post_movement(company, rest[1], request);
    }
  }
  return error(404, "No encontrado.");
}

Reply Shop::list(const std::vector<Entry>& entries, const Recorded& request, Listing listing) {
  const bool items = listing == Listing::Items;
  const std::string search = folded(query_value(request, "search"));
  const std::string barcode = query_value(request, "barcode");
  const std::string category = query_value(request, "category_id");
  const bool active_only = query_value(request, "status") == "active";
  std::string number_text = search;
  while (items && number_text.starts_with("#")) number_text.erase(0, 1);
  // Empty when the search is not a whole number, which turns the match by number off. For items
  // "#12" is read as 12; for clients the sign is not stripped, so only a plain "12" matches by
  // number.
  const std::optional<int64_t> number = offline::parse_int64(number_text);
  // Without a usable limit a page has 60 entries; 0 becomes 1 and 9999 becomes 500. The lower
  // bound also keeps the division for total_pages from dividing by zero.
  const int64_t limit =
      std::clamp<int64_t>(offline::parse_int64(query_value(request, "limit")).value_or(60), 1, 500);
  const int64_t page = std::max<int64_t>(offline::parse_int64(query_value(request, "page")).value_or(1), 1);

  // Points into the entries without copying them, which holds because the lock is kept until the
  // reply is built. Barcode, category and status must all match, while a search needs only one hit
  // among name, code and number.
  std::vector<const Json*> found;
  for (const Entry& entry : entries) {
    const Json& body = entry.body;
    if (!barcode.empty() && text(body, "barcode") != barcode) continue;
    if (!category.empty() && text(body, "category_id") != category) continue;
    if (active_only && body.value("is_active", true) == false) continue;
    if (!search.empty()) {
      const bool by_name = folded(text(body, "name")).find(search) != std::string::npos;
      const bool by_code = items ? text(body, "barcode").find(search) != std::string::npos
                                 : text(body, "document_number").find(search) != std::string::npos;
      if (!by_name && !by_code && !(number && integer(body, "number") == *number)) continue;
    }
    found.push_back(&body);
  }
  const int64_t total = static_cast<int64_t>(found.size());
  Json data = Json::array();
  for (int64_t i = (page - 1) * limit; i < total && i < page * limit; ++i)
    data.push_back(*found[static_cast<size_t>(i)]);
  // The total counts all matches, not just this page. The page count rounds up, so 61 matches at
  // 60 a page make 2 pages, and it is at least 1 even when nothing was found.
  return Reply::json(200, {{"data", data},
                           {"page", page},
                           {"page_size", limit},
                           {"total", total},
                           {"total_pages", std::max<int64_t>(1, (total + limit - 1) / limit)}});
}

// The catalogue's changes since the cursor, items first and then clients, SYNC_PAGE_SIZE to a
// page; the tombstones come with the first page, the new cursor with the last.
Reply Shop::sync_page(CompanyData& company, const Recorded& request) {
  const int64_t since = revision_of(query_value(request, "since")).value_or(0);
  const int64_t page = std::max<int64_t>(offline::parse_int64(query_value(request, "page")).value_or(1), 1);
  // Rebuilt for each page from the same cursor, so the caller must repeat "since" with every page
  // number. An entry whose revision equals the cursor was covered by the pull that returned it and
  // is left out.
  std::vector<std::pair<bool, const Json*>> changes;  // (is an item, body)
  for (const Entry& entry : company.items)
    if (entry.revision > since) changes.emplace_back(true, &entry.body);
  for (const Entry& entry : company.clients)
    if (entry.revision > since) changes.emplace_back(false, &entry.body);

  Json items = Json::array();
  Json clients = Json::array();
  // Pages cut through the joined list, so one page can hold both kinds. A first pull of 1000 items
  // and 200 clients takes six pages: five of items, then one of clients, which carries the cursor.
  const size_t first = static_cast<size_t>(page - 1) * SYNC_PAGE_SIZE;
  for (size_t i = first; i < changes.size() && i < first + SYNC_PAGE_SIZE; ++i) {
    (changes[i].first ? items : clients).push_back(*changes[i].second);
  }
  Json tombstones{{"items", Json::array()}, {"clients", Json::array()}};
  if (page == 1) {
    for (const Tombstone& gone : company.tombstones)
      if (gone.revision > since) tombstones[gone.kind].push_back(gone.id);
  }
  Json answer{{"items", items}, {"clients", clients}, {"tombstones", tombstones}};
  if (first + SYNC_PAGE_SIZE < changes.size()) {
    answer["next_page"] = std::to_string(page + 1);
  } else {
    answer["cursor"] = "rev-" + std::to_string(m_revision);
    answer["as_of"] = offline::utc_now_text();
  }
  return Reply::json(200, answer);
}

// Keys count per company and are shared by sales and drawer movements, so a client needs a
// different key for each operation of either kind. An empty key is never looked up. For a sale the
// repeat is also counted in posts, which shows how often it was sent.
std::optional<Reply> Shop::replay(const CompanyData& company, const std::string& key) {
  if (key.empty()) return std::nullopt;
  auto stored = m_answers_by_key.find({company.seed.id, key});
  if (stored == m_answers_by_key.end()) return std::nullopt;
  for (Invoice& invoice : m_invoices)
    if (invoice.company == company.seed.id && invoice.idempotency_key == key) ++invoice.posts;
  return Reply::text(stored->second.status, stored->second.body, "application/json");
}

// Called only after success, so a refused request leaves nothing under its key and can be sent
// again with the same one. The serialised text is stored, and a repeat returns it unchanged even
// if the shop has moved on since.
Reply Shop::keep(const CompanyData& company, const std::string& key, int status, const Json& answer) {
  std::string body = answer.dump();
  if (!key.empty()) m_answers_by_key[{company.seed.id, key}] = Stored{status, body};
  return Reply::text(status, std::move(body), "application/json");
}

Reply Shop::post_invoice(CompanyData& company, const Recorded& request) {
  const std::string key = request.header("idempotency-key").value_or("");
  if (std::optional<Reply> repeated = replay(company, key)) return *repeated;
  const Json body = json_body(request).value_or(Json());
  const Json lines = body.value("lines", Json());
  const Json payments = body.value("payments", Json());
  if (!lines.is_array() || lines.empty() || !payments.is_array() || payments.empty()) {
    return error(422, "La venta necesita productos y pagos.", "INVALID_SALE");
  }
  if (!company.shift) return error(422, "La caja está cerrada: ábrela para vender.", "NO_OPEN_SHIFT");

  int64_t total = 0;
  // Collected first and applied only after the payment check, so a refused sale leaves the stock
  // untouched. An item on two lines appears twice, and both quantities are deducted. The pointers
  // stay valid because nothing is added to or removed from company.items meanwhile.
  std::vector<std::pair<Entry*, int64_t>> stock;  // tracked items and the quantity sold
  for (const Json& line : lines) {
    Entry* item = nullptr;
    for (Entry& entry : company.items)
      if (text(entry.body, "id") == text(line, "item_id")) item = &entry;
    if (item == nullptr) return error(422, "Un producto de la venta no existe.", "UNKNOWN_ITEM");
    const int64_t quantity = integer(line, "quantity_milli");
    // A price on the line takes precedence, even one of 0; the catalogue price is used only when
    // the member is absent.
    const int64_t price = line.contains("unit_price_cents") ? integer(line, "unit_price_cents")
                                                            : integer(item->body, "price_cents");
    // Quantities are in thousandths, and multiplying before dividing keeps the fraction of a unit:
    // 4505 cents for 1500 gives 6757, with the half cent cut off. This happens line by line, so
    // the total can be lower than one rounded at the end.
    total += price * quantity / 1000;
    if (item->body.value("tracks_inventory", false)) stock.emplace_back(item, quantity);
  }
  int64_t paid = 0;
  int64_t cash = 0;
  for (const Json& payment : payments) {
    paid += integer(payment, "amount_cents");
    if (text(payment, "method") == "cash") cash += integer(payment, "amount_cents");
  }
  if (paid < total) return error(422, "El pago no cubre el total.", "UNDERPAID");
  // Change comes out of the cash part only. For a total of 6750 paid with 5000 by card and 2000 in
  // cash, 250 goes back and 1750 stays in the drawer. An overpayment by card alone gives no
  // change.
  const int64_t change = std::min(cash, paid - total);
  for (auto& [item, quantity] : stock) {
    item->body["on_hand_milli"] = integer(item->body, "on_hand_milli") - quantity;
    // Each deduction gets a revision of its own, which makes the item newer than any cursor handed
    // out so far; without it the next sync would not send the new stock.
    item->revision = ++m_revision;
  }

  // Raised only once the sale has passed all checks, so refused sales leave no gaps in the
  // company's numbering.
  const int64_t sequence = ++company.invoice_sequence;
  const std::string number = "B02" + padded(sequence, 8);
  Json answer{{"id", company.seed.id + "-inv-" + padded(sequence, 6)},
              {"number", number},
              {"status", "issued"},
              {"total_cents", total},
              {"change_cents", change},
              {"created_at", offline::utc_now_text()},
              {"lines", lines},
              {"payments", payments}};
  const Json offline = body.value("offline", Json());
  if (offline.is_object()) answer["offline"] = {{"ref", text(offline, "ref")}, {"status", "issued"}};
  // Records what the drawer really gained. A sale with no net cash, such as one paid by card, adds
  // no movement.
  if (cash - change != 0) add_movement(*company.shift, "sale", cash - change, "Factura " + number);
  m_invoices.push_back(Invoice{company.seed.id, key, number, body, 1});
  return keep(company, key, 201, answer);
}

Reply Shop::post_movement(CompanyData& company, const std::string& shift, const Recorded& request) {
  const std::string key = request.header("idempotency-key").value_or("");
  if (std::optional<Reply> repeated = replay(company, key)) return *repeated;
  // The id in the path must be that of the open shift; another id gets the same 404 as a closed
  // drawer.
  if (!company.shift || text(*company.shift, "id") != shift) return error(404, "La caja no está abierta.");
  const std::optional<Json> body = json_body(request);
  if (!body) return error(422, "El movimiento no es válido.");
  const std::string type = text(*body, "type").empty() ? "withdrawal" : text(*body, "type");
  const int64_t amount = integer(*body, "amount_cents");
  if (amount <= 0) return error(422, "El monto debe ser mayor que cero.");
  // The request gives a positive amount and the type decides the sign: a withdrawal of 20000 is
  // recorded as -20000, and every other type adds to the drawer. A request without a type has
  // already been taken as a withdrawal.
  add_movement(*company.shift, type, type == "withdrawal" ? -amount : amount, text(*body, "reason"));
  return keep(company, key, 201, *company.shift);
}

}  // namespace fake_backend
