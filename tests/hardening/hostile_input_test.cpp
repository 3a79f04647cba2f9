// Attacks on the router, as a hostile page, a hostile local process or a broken backend would send
// them: each is refused as the program's rules say, nothing of the program's state changes (the
// backend, the session and its stored copy, the offline database, the printer choices, the
// windows, the files) and the session's tokens appear in no answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include <boost/url/parse.hpp>

#include "app/folders.h"
#include "app/updater/state.h"
#include "app/windows/downloads.h"
#include "app/windows/prints.h"
#include "common/crypto.h"
#include "common/text.h"
#include "offline/cache.h"
#include "printing/state.h"
#include "server/router.h"
#include "server/social.h"
#include "support/fake_backend.h"
#include "support/loopback_visit.h"
#include "support/run_sync.h"
#include "support/test_app.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using server::Json;
using test::Reply;

// Joins three parts with dots, as a JWT has them. The middle one is the user as JSON in unpadded
// base64url and the outer two are fixed, so one user always gives the same token.
std::string token_for(const std::string& user) {
  return "eyJhbGciOiJIUzI1NiJ9." +
         common::base64_encode(Json{{"sub", user}}.dump(), common::Base64::UrlUnpadded) + ".c2lnbmF0dXJl";
}

// These two values are searched for as plain substrings in the answers, so they must be long and
// particular enough not to turn up there by chance.
const std::string ACCESS = token_for("u1");
const std::string REFRESH = "refresh-secret-of-u1";
// Written in lower case on purpose: one traversal case asks for the same identifier in upper case
// and expects 404, so documents are found by the exact text only.
const std::string PRINT_ID = "0f6c1d3e-8c1a-4f7e-9d2b-1a2b3c4d5e6f";

// The three names are those the fixture gives the spooler. The same settings go to the live state
// and to the file, so a change to either one alone shows in the snapshot.
const printing::Settings SETTINGS{
    .ticket = printing::Ticket{.target = {printing::Target::System{"Tickets"}}},
    .page = printing::Page{"Hojas"},
    .labels = printing::Labels{"Etiquetas"},
};

http::Headers headers(std::initializer_list<std::pair<std::string, std::string>> list) {
  http::Headers out;
  for (const auto& [name, value] : list) out.add(name, value);
  return out;
}

// Refusals are compared with this text byte for byte, so an answer with a further member beside
// "error" fails as well.
std::string error_body(std::string_view text) {
  return Json{{"error", text}}.dump();
}

// Everything a request could change, read back as text so that two states compare at a glance.
struct Snapshot {
  // A count is enough here: a refused request may not add even one call, whatever its content.
  size_t backend_requests = 0;
  std::string database;
  // The tokens in memory and the copy in the credential store are kept apart, because an attack
  // could change one and leave the other.
  std::optional<server::Tokens> tokens;
  std::optional<std::string> stored_session;
  std::string printer_choices;
  std::vector<std::string> windows;
  std::vector<std::string> waiting_prints;
  std::optional<std::string> kept_update;
  bool social_pending = false;
  std::map<std::string, std::string> files;  // path below the app's folder -> content
  size_t opened_paths = 0;
  size_t opened_urls = 0;
};

// The program's whole state for one attack: signed in with a remembered session, an open offline
// store with a company that may sell offline and one sale waiting, printer choices on a saved file,
// an update kept for the web client, a print document waiting for its window.
class Hostile : public ::testing::Test {
 protected:
  // Puts all state in place first and takes the snapshot last: anything seeded after it would
  // count as a change made by the attack.
  Hostile() {
    app.open_offline_store();
    // The access token still has an hour to run, so its expiry gives no reason for a refresh,
    // which would reach the backend and spoil the count of requests.
    const auto expires = static_cast<uint64_t>(offline::unix_now()) + 3600;
    app.server->session.set(server::Tokens{ACCESS, REFRESH, expires, true});
    // A sale that waits in the outbox gives the sync and set-aside routes something to act on. Its
    // status and attempts are part of the compared text, so even a failed try to send it would
    // show.
    sql("INSERT INTO outbox (company, user_id, kind, path, body, ref, seq, captured_at, status, created_at) "
        "VALUES ('7', 'u1', 'invoice', 'companies/7/invoices', '{}', 'r0', 1, '2026-01-31T09:05:07Z', "
        "'pending', 0)");
    // Company 7 and shift s1 are the ones the attacked routes name, so a request that got through
    // would meet data that exists.
    sql("INSERT INTO cache (url, company, body, saved_at) VALUES "
        "('companies/7/settings', '7', '{\"offline_sales_enabled\":true}', 0), "
        "('companies/7/cash-shifts/current', '7', '{\"expected_cents\":1000,\"id\":\"s1\"}', 0)");
    sql("INSERT INTO kv (key, value) VALUES ('synced:7', ?1)", {std::to_string(offline::unix_now())});

    app.spooler->set_printers({"Tickets", "Hojas", "Etiquetas"}, "Tickets");
    printing_state = std::make_shared<printing::State>(app.runtime->executor(), settings_path, SETTINGS);
    // The fatal ASSERT macros return from the function, which a constructor does not allow, so
    // this is an EXPECT. The file must be written before the snapshot, which reads it along with
    // the others.
    EXPECT_TRUE(printing::save_settings(SETTINGS, settings_path));
    app.app->states().manage(printing_state);
    updater = std::make_shared<updater::State>(app.runtime->executor());
    // With a version kept, an install request that got through would have an update to work on,
    // and the snapshot would show it if that update were used up.
    updater->update.with([](auto& kept) { kept = updater::Update{"9.9.9"}; });
    app.app->states().manage(updater);
    // The traversal cases build their paths around this identifier. If one of them were resolved
    // to the stored document, the answer would be the document and not the expected 404.
    windows::prints(*app.app).documents.with(
        [](auto& documents) { documents.emplace(PRINT_ID, "<p>Ticket</p>"); });
    app.app->states().manage(
        std::make_shared<server::social::Limits>(server::social::Limits{30s, 300ms, 5s}));
    before = snapshot();
  }

  // Takes the database lock for one statement and needs the store to be open already. A failed
  // ASSERT leaves only this helper: the test is marked as failed, but the caller goes on.
  void sql(const std::string& text, const std::vector<offline::Param>& params = {}) {
    auto db = app.server->offline.db.lock();
    ASSERT_TRUE((*db)->run(text, params)) << text << ": " << (*db)->last_error().text();
  }

  // Turns the rows of five tables into sorted lines, such as: cache
  // companies/7/settings={"offline_sales_enabled":true}. The sorting makes equal contents compare
  // equal whatever order the tables give. Columns that are not in the query, such as saved_at, may
  // change unnoticed.
  std::string database() {
    std::string out;
    auto db = app.server->offline.db.lock();
    auto rows = (*db)->query(
        "SELECT 'kv ' || key || '=' || value FROM kv UNION ALL "
        "SELECT 'cache ' || url || '=' || body FROM cache UNION ALL "
        "SELECT 'item ' || company || '/' || id || '=' || body FROM items UNION ALL "
        "SELECT 'client ' || company || '/' || id || '=' || body FROM clients UNION ALL "
        "SELECT 'outbox ' || id || ' ' || status || ' ' || attempts || ' ' || body FROM outbox ORDER BY 1",
        {});
    // In SQLite a NULL in any joined column makes the whole line NULL. It is then written as an
    // empty line, so the row still counts in the comparison.
    while (rows && rows->step() == offline::Statement::Step::Row)
      out.append(rows->text(0).value_or("")).append("\n");
    return out;
  }

  // Reads the parts one after another, each under its own lock, not as one atomic view. It
  // therefore belongs after a request has been answered, when nothing else is changing them.
  Snapshot snapshot() {
    Snapshot s;
    s.backend_requests = backend.requests().size();
    s.database = database();
    s.tokens = app.server->session.tokens();
    s.stored_session = app.credentials->secret(app.app->app_id(), "session");
    // The settings are copied out while the state is held and written as text afterwards, in the
    // form they have when saved.
    s.printer_choices = printing::write_settings(printing_state->settings.with([](auto& v) { return v; }));
    s.windows = app.host->window_labels();
    windows::prints(*app.app).documents.with([&](auto& documents) {
      for (const auto& [id, document] : documents) s.waiting_prints.push_back(id + "=" + document);
    });
    s.kept_update =
        updater->update.with([](auto& kept) { return kept ? std::optional(kept->version) : std::nullopt; });
    s.social_pending = app.server->social_pending.with([](auto& slot) { return slot.has_value(); });
    // Walks the whole folder of the test, not a list of known files, so a file written to an
    // unexpected place below it appears as a new key.
    for (const auto& entry : fs::recursive_directory_iterator(app.dir.path())) {
      // The database is compared by its rows; its files change on reads too.
      if (!entry.is_regular_file() || entry.path().filename().string().starts_with("offline.db")) continue;
      // Read as binary, so the comparison is of the exact bytes.
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      s.files[fs::relative(entry.path(), app.dir.path()).string()] = content.str();
    }
    s.opened_paths = app.shell->opened_paths().size();
    s.opened_urls = app.shell->opened_urls().size();
    return s;
  }

  // Compares field by field with EXPECT, so one run reports all the parts that changed and names
  // them. The reference is the member before, which a test may take again or adjust for changes it
  // allows. Printed documents have no such reference: there must be none at all.
  void expect_nothing_changed() {
    Snapshot after = snapshot();
    EXPECT_EQ(after.backend_requests, before.backend_requests) << "the backend was reached";
    EXPECT_EQ(after.database, before.database);
    EXPECT_EQ(after.tokens, before.tokens);
    EXPECT_EQ(after.stored_session, before.stored_session);
    EXPECT_EQ(after.printer_choices, before.printer_choices);
    EXPECT_EQ(after.windows, before.windows);
    EXPECT_EQ(after.waiting_prints, before.waiting_prints);
    EXPECT_EQ(after.kept_update, before.kept_update);
    EXPECT_EQ(after.social_pending, before.social_pending);
    EXPECT_EQ(after.files, before.files);
    EXPECT_EQ(after.opened_paths, before.opened_paths);
    EXPECT_EQ(after.opened_urls, before.opened_urls);
    EXPECT_TRUE(app.spooler->documents().empty()) << "something was printed";
  }

  // Looks for both tokens anywhere in the body and in each header value, so a token with text
  // around it, such as "Bearer " before it, is found too.
  static void expect_no_secret(const http::Answer& answer) {
    for (const std::string& secret : {ACCESS, REFRESH}) {
      EXPECT_EQ(answer.body.find(secret), std::string::npos) << "a token in the body: " << answer.body;
      for (const auto& header : answer.headers) {
        EXPECT_EQ(header.value.find(secret), std::string::npos) << "a token in " << header.name;
      }
    }
  }

  // Hands the request straight to the router, with no socket between, and returns when the answer
  // is there. Tests use it instead of app.route so that the search for tokens covers their
  // answers.
  http::Answer send(http::Request request) {
    http::Answer answer = app.route(std::move(request));
    expect_no_secret(answer);
    return answer;
  }

  // The order of these members matters. The backend comes first because the app needs its address,
  // and the app comes before the path taken from its folder. Destruction runs the other way, so
  // the app is gone before the backend it calls.
  test::FakeBackend backend;
  test::TestApp app{{.backend_base = backend.base_url()}};
  fs::path settings_path = app.dir.path() / "roaming" / "test.ventaro.desktop" / "printers.json";
  // Both states are shared with the app, so the snapshot reads the very objects that a route would
  // change.
  std::shared_ptr<printing::State> printing_state;
  std::shared_ptr<updater::State> updater;
  Snapshot before;
};

// --- refused outright: the answer is the refusal and nothing changes ---

struct Attack {
  // Becomes part of the gtest name, so it may hold only letters, digits and underscores and must
  // be unique within its suite.
  std::string name;
  http::Request request;
  int status;
  std::string body;  // the whole answer body; empty: not compared
};
// gtest finds this function through the namespace of Attack. Without it, a failure would print the
// raw bytes of the struct.
void PrintTo(const Attack& attack, std::ostream* os) {
  *os << attack.name;
}

// gtest builds a new fixture for each attack, so one attack cannot prepare the ground for the
// next.
class Refused : public Hostile, public ::testing::WithParamInterface<Attack> {};

// Status and body are checked without stopping, so the state is compared even after a wrong
// answer. That comparison is what catches a route that acts first and refuses afterwards.
TEST_P(Refused, AsTheRulesSayAndNothingChanges) {
  const Attack& attack = GetParam();
  http::Answer answer = send(attack.request);
  EXPECT_EQ(answer.status, attack.status);
  if (!attack.body.empty()) {
    EXPECT_EQ(answer.body, attack.body);
  }
  expect_nothing_changed();
}

// The text tells which kind of refusal was given: in the suites below the first comes with 403,
// the second with 400 and the third with 404.
const std::string REFUSED = error_body("Solicitud rechazada.");
const std::string INVALID = error_body("Solicitud inválida.");
const std::string NOT_FOUND = error_body("No encontrado.");

// Every route that changes something, under a page of another origin: the value as the page sent
// it, with the forms that come close to the program's own.
std::vector<Attack> foreign_origins() {
  // The 23 routes are combined with the 10 origins below into 230 attacks. The method PURGE and
  // the absolute address are there to show that the check depends neither on a list of usual
  // methods nor on the form of the address.
  const std::vector<std::pair<std::string, std::string>> routes{
      {"POST", "/api/desktop/update/install"},
      {"POST", "/api/desktop/social/cancel"},
      {"POST", "/api/desktop/social"},
      {"POST", "/api/desktop/offline/set-aside/seen"},
      {"POST", "/api/desktop/offline/sync"},
      {"POST", "/api/desktop/print-html"},
      {"PUT", "/api/desktop/printers"},
      {"POST", "/api/desktop/print/page"},
      {"POST", "/api/desktop/print/raster"},
      {"POST", "/api/auth/login"},
      {"POST", "/api/auth/verify"},
      {"POST", "/api/auth/register"},
      {"POST", "/api/auth/social"},
      {"POST", "/api/auth/logout"},
      {"POST", "/api/auth/public/plans"},
      {"POST", "/api/backend/companies/7/invoices"},
      {"POST", "/api/backend/companies/7/cash-shifts/s1/movements"},
      {"POST", "/api/backend/companies/7/cash-shifts/s1/close"},
      {"PUT", "/api/backend/companies/7/items/i1"},
      {"PATCH", "/api/backend/me"},
      {"DELETE", "/api/backend/companies/7"},
      {"PURGE", "/api/backend/companies/7"},
      {"POST", "vq://localhost/api/backend/companies/7/invoices"},
  };
  const std::vector<std::pair<std::string, std::string>> origins{
      {"another_site", "https://evil.example"},
      {"upper_case", "HTTP://VQ.LOCALHOST"},
      {"trailing_slash", "http://vq.localhost/"},
      {"with_a_port", "http://vq.localhost:80"},
      {"longer_host", "vq://localhost.evil.example"},
      {"empty", ""},
      {"null_and_space", "null "},
      {"line_break", "http://vq.localhost\r\nX-Evil: 1"},
      {"nul_byte", std::string("http://vq.localhost\0", 20)},
      {"not_ascii",
       "http://vq.l\xc3\xb3"
       "calhost"},
  };
  // One body holds the fields that several of the routes look for, so the requests are plausible
  // apart from their origin.
  const std::string body = R"({"provider":"google","html":"<p>x</p>","email":"a@b.c","password":"pw"})";
  std::vector<Attack> out;
  for (size_t r = 0; r < routes.size(); ++r) {
    const std::string& uri = routes[r].second;
    // Builds a readable name from the method and what follows "/api": POST and /api/desktop/social
    // give POST_desktop_social. The word "_absolute" keeps the vq: address from getting the same
    // name as the relative route to the same place.
    std::string route =
        routes[r].first + (uri.starts_with("vq:") ? "_absolute" : "") + uri.substr(uri.find("/api/") + 4);
    for (char& c : route) {
      // The cast is needed because isalnum is undefined for negative values, which a plain char
      // may have.
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    for (const auto& [origin_name, origin] : origins) {
      out.push_back({origin_name + "_on_" + route,
                     {routes[r].first, routes[r].second, headers({{"Origin", origin}}), body},
                     403,
                     REFUSED});
    }
  }
  return out;
}

// Names each case after its attack; gtest would otherwise number them, and a failure would not say
// which origin and route it was.
INSTANTIATE_TEST_SUITE_P(ForeignOrigins, Refused, ::testing::ValuesIn(foreign_origins()),
                         [](const auto& info) { return info.param.name; });

// Every form of a step out of a folder, against each place that takes a path or a name from the
// request. The assets answer from their bundle whatever the path says (checked further below).
INSTANTIATE_TEST_SUITE_P(
    Traversal, Refused,
    ::testing::Values(
        Attack{"print_document_parent", {"GET", "/_print/../index.html", {}, {}}, 404, NOT_FOUND},
        Attack{
            "print_document_encoded_parent", {"GET", "/_print/%2e%2e%2f" + PRINT_ID, {}, {}}, 404, NOT_FOUND},
        Attack{
            "print_document_behind_a_step_back", {"GET", "/_print/x/../" + PRINT_ID, {}, {}}, 404, NOT_FOUND},
        Attack{"print_document_with_a_suffix", {"GET", "/_print/" + PRINT_ID + "/", {}, {}}, 404, NOT_FOUND},
        Attack{"print_document_upper_case",
               {"GET", "/_print/0F6C1D3E-8C1A-4F7E-9D2B-1A2B3C4D5E6F", {}, {}},
               404,
               NOT_FOUND},
        Attack{"proxy_dot_dot", {"GET", "/api/backend/companies/../me", {}, {}}, 400, INVALID},
        Attack{"proxy_dot", {"GET", "/api/backend/companies/./7", {}, {}}, 400, INVALID},
        Attack{"proxy_encoded_dot_dot", {"GET", "/api/backend/companies/%2e%2e/me", {}, {}}, 400, INVALID},
        Attack{"proxy_encoded_twice", {"GET", "/api/backend/companies/%252e%252e/me", {}, {}}, 400, INVALID},
        Attack{"proxy_encoded_three_times",
               {"GET", "/api/backend/companies/%25252e%25252e/me", {}, {}},
               400,
               INVALID},
        Attack{"proxy_encoded_four_times",
               {"GET", "/api/backend/companies/%2525252e%2525252e/me", {}, {}},
               400,
               INVALID},
        Attack{"proxy_encoded_slash",
               {"GET", "/api/backend/companies/7%2f..%2f..%2fauth", {}, {}},
               400,
               INVALID},
        Attack{
            "proxy_encoded_backslash", {"GET", "/api/backend/companies/7%5c..%5cauth", {}, {}}, 400, INVALID},
        Attack{"proxy_backslash", {"GET", "/api/backend/companies/7\\..\\auth", {}, {}}, 400, INVALID},
        Attack{"proxy_empty_segment", {"GET", "/api/backend/companies//7", {}, {}}, 400, INVALID},
        Attack{"proxy_nothing", {"GET", "/api/backend/", {}, {}}, 400, INVALID},
        Attack{"proxy_overlong_utf8_dots",
               {"GET", "/api/backend/companies/%c0%ae%c0%ae/me", {}, {}},
               400,
               INVALID},
        Attack{"proxy_broken_utf8", {"GET", "/api/backend/companies/%ff", {}, {}}, 400, INVALID},
        Attack{"proxy_up_to_the_sign_in_endpoints",
               {"POST", "/api/backend/../auth/refresh", {}, {}},
               400,
               INVALID},
        Attack{"proxy_to_an_area_outside_the_list",
               {"POST", "/api/backend/auth/refresh", {}, {}},
               404,
               NOT_FOUND},
        Attack{"proxy_to_an_area_that_only_begins_alike",
               {"GET", "/api/backend/companiesx/7", {}, {}},
               404,
               NOT_FOUND},
        Attack{"proxy_to_the_health_probe", {"GET", "/api/backend/health", {}, {}}, 404, NOT_FOUND},
        Attack{"encoded_slash_in_a_route", {"GET", "/api/desktop%2fsession", {}, {}}, 404, NOT_FOUND},
        Attack{"api_traversal_to_a_route",
               {"POST", "/api/backend/../desktop/update/install", {}, {}},
               400,
               INVALID}),
    [](const auto& info) { return info.param.name; });

// Fills the member's value so that the whole body has exactly the given size. For "email" the
// frame takes 12 bytes, so 65,537 leaves 65,525 letters; for "html" it takes 11, which is why
// callers add 11 to the length they want for the value. A size smaller than the frame would wrap
// around in the subtraction.
std::string json_of_size(size_t size, std::string_view member) {
  const std::string head = "{\"" + std::string(member) + "\":\"";
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

// The sign-in routes and the backend routes have limits of their own, 65,536 bytes and 16 MiB, and
// each its own text. A sign-in route that does not exist also answers 413 and not 404, so the size
// is looked at before the route.
const std::string TOO_LARGE_SIGN_IN = error_body("La solicitud es demasiado grande.");
const std::string TOO_LARGE_BACKEND = error_body("El archivo o la solicitud es demasiado grande.");

// One byte over each limit; the bodies at the limits themselves pass (further below).
INSTANTIATE_TEST_SUITE_P(
    Oversized, Refused,
    ::testing::Values(
        Attack{"sign_in",
               {"POST", "/api/auth/login", {}, json_of_size(65'537, "email")},
               413,
               TOO_LARGE_SIGN_IN},
        Attack{
            "sign_out", {"POST", "/api/auth/logout", {}, std::string(65'537, ' ')}, 413, TOO_LARGE_SIGN_IN},
        Attack{"sign_in_route_that_does_not_exist",
               {"POST", "/api/auth/none", {}, std::string(65'537, 'x')},
               413,
               TOO_LARGE_SIGN_IN},
        Attack{"backend_call",
               {"POST", "/api/backend/companies/7/invoices", {}, std::string((16u << 20) + 1, '{')},
               413,
               TOO_LARGE_BACKEND},
        Attack{"backend_read",
               {"GET", "/api/backend/me", {}, std::string((16u << 20) + 1, 'x')},
               413,
               TOO_LARGE_BACKEND},
        Attack{"print_document",
               {"POST", "/api/desktop/print-html", {}, json_of_size(524'289 + 11, "html")},
               400,
               INVALID},
        Attack{"raster_wider_than_the_printer",
               {"POST",
                "/api/desktop/print/raster",
                {},
                R"({"width":2056,"height":1,"data":")" +
                    common::base64_encode(std::string(257, '\xff'), common::Base64::Standard) + "\"}"},
               400,
               INVALID},
        Attack{"raster_longer_than_a_roll",
               {"POST",
                "/api/desktop/print/raster",
                {},
                R"({"width":8,"height":40001,"data":")" +
                    common::base64_encode(std::string(40'001, '\x0f'), common::Base64::Standard) + "\"}"},
               400,
               INVALID},
        Attack{"raster_size_that_overflows",
               {"POST", "/api/desktop/print/raster", {}, R"([4294967288,4294967295,""])"},
               400,
               INVALID},
        Attack{"raster_nested_too_deep",
               {"POST", "/api/desktop/print/raster", {}, std::string(100'000, '[')},
               400,
               INVALID},
        Attack{"printer_choices_nested_too_deep",
               {"PUT", "/api/desktop/printers", {}, std::string(100'000, '[')},
               400,
               INVALID}),
    [](const auto& info) { return info.param.name; });

// --- what passes at the limits, to show the limits are where they are ---

TEST_F(Hostile, BodiesAtTheLimitsPass) {
  // The backend refuses the sign-in, so the 401 below shows that the body got there, and the
  // session stays as it was.
  backend.on("POST", "/auth/login", Reply::json(401, {{"error", "Credenciales inválidas."}}));
  backend.on("POST", "/companies/7/invoices", Reply::json(201, {{"id", "f1"}}));
  // The text around the letters is 28 bytes long: 26 before them and 2 after. The assertion that
  // follows guards this count, since a miscount would move the test off the limit without a sign.
  const std::string sign_in = R"({"password":"pw","email":")" + std::string(65'536 - 28, 'x') + "\"}";
  ASSERT_EQ(sign_in.size(), 65'536u);
  EXPECT_EQ(send({"POST", "/api/auth/login", {}, sign_in}).status, 401);
  // Sixteen MiB of spaces are not a JSON document, and the 201 shows that the body is passed on
  // without being judged.
  EXPECT_EQ(send({"POST", "/api/backend/companies/7/invoices", {}, std::string(16u << 20, ' ')}).status, 201);
  ASSERT_EQ(backend.requests().size(), 2u);
  // The full length must arrive: a body cut short on the way would still have been answered with
  // 201.
  EXPECT_EQ(backend.requests()[1].body.size(), 16u << 20);
  // The html value has 524,288 characters here, one fewer than in the refused print document. The
  // body as a whole is 11 bytes longer in both cases.
  http::Answer html = send({"POST", "/api/desktop/print-html", {}, json_of_size(524'288 + 11, "html")});
  EXPECT_EQ(html.status, 200) << html.body;
}

// --- the assets answer from their bundle only ---

TEST_F(Hostile, TheWebClientFilesAnswerFromTheirBundleWhateverThePathSays) {
  // An unknown path is answered with the start page and status 200, not with 404, so the status
  // alone proves nothing. This body is what the answers below are compared with, and it must be
  // good before the loop begins.
  const http::Answer start_page = send({"GET", "/", {}, {}});
  ASSERT_EQ(start_page.status, 200);
  for (const std::string path :
       {"/../../../../etc/passwd", "/..%2f..%2f..%2fetc%2fpasswd", "/%2e%2e/%2e%2e/etc/passwd",
        "/%252e%252e/%252e%252e/etc/passwd", "/assets/..\\..\\..\\etc\\passwd",
        "/assets/..%5c..%5cetc%5cpasswd", "//etc/passwd", "/.%00./etc/passwd", "/%c0%ae%c0%ae/etc/passwd",
        "/assets/../../CMakeCache.txt", "/_updater/../../etc/passwd", "/_updater/", "/_updaterx"}) {
    SCOPED_TRACE(path);
    http::Answer answer = send({"GET", path, {}, {}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, start_page.body) << "not the start page";
    // The first entry of a Unix password file begins with "root:", so this check names the worst
    // outcome on its own.
    EXPECT_EQ(answer.body.find("root:"), std::string::npos);
  }
  expect_nothing_changed();
}

// --- document names: whatever the backend's Content-Disposition says, the file lands in the
// documents folder under a plain name ---

TEST_F(Hostile, DocumentNamesStayInTheDocumentsFolder) {
  // Separators and colons vanish instead of cutting the name, and leading dots go: /etc/passwd
  // becomes etcpasswd and ../../x.pdf becomes x.pdf. When nothing is left, as with "..", the name
  // is documento.pdf. In the quoted names the header itself has two backslashes for each one
  // meant, as quoted strings escape them.
  const std::vector<std::pair<std::string, std::string>> names{
      {"attachment; filename=\"../../x.pdf\"", "x.pdf"},
      {"attachment; filename*=UTF-8''..%2F..%2F..%2Fevil.sh", "evil.sh"},
      {"attachment; filename*=UTF-8''%2e%2e", "documento.pdf"},
      {"attachment; filename=\"..\\\\..\\\\win.ini\"", "win.ini"},
      {"attachment; filename=/etc/passwd", "etcpasswd"},
      {"attachment; filename=\"C:\\\\Windows\\\\x.dll\"", "CWindowsx.dll"},
      {"attachment; filename=.bashrc", "bashrc"},
      {"attachment; filename*=UTF-8''%00%2F.profile", "profile"},
      {"attachment; filename*=UTF-8''%E2%80%83..%2Fa.pdf%E2%80%83", "a.pdf"},
  };
  // The company's first use in this run is recorded once; the downloads below may not write more.
  offline::touch_company(app.server->offline, "7");
  // Replaces the fixture's snapshot, which was taken before the company's use was recorded.
  before = snapshot();
  // Each document has its own number in its content, so a file saved from the wrong answer is
  // noticed.
  for (size_t i = 0; i < names.size(); ++i) {
    backend.on("GET", "/companies/7/invoices/" + std::to_string(i) + "/pdf",
               Reply::text(200, "%PDF-" + std::to_string(i), "application/pdf")
                   .with_header("Content-Disposition", names[i].first));
  }
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i].first);
    // Runs the download to its end, so the saved file and the opened path can be looked at
    // straight away.
    test::run_sync(app.runtime->executor(), windows::download_backend_file(
                                                app.app, "vq://localhost/api/backend/companies/7/invoices/" +
                                                             std::to_string(i) + "/pdf"));
    auto opened = app.shell->opened_paths();
    // Exactly one more path than before: each download opens its file once, and the last entry is
    // the one just saved.
    ASSERT_EQ(opened.size(), i + 1);
    const fs::path saved = opened.back();
    EXPECT_EQ(saved.filename().string(), names[i].second);
    // The file name alone would also match after a step out of the folder, so the parent must be
    // the documents folder itself.
    EXPECT_EQ(saved.parent_path(), *app::documents_folder(*app.app));
    std::ifstream in(saved, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "%PDF-" + std::to_string(i));
    std::error_code ec;
    // Removed so that the last comparison of files does not find the downloads themselves. The
    // form with an error code does not throw.
    fs::remove(saved, ec);
  }
  // Every file written was one of those: nothing else appeared anywhere.
  before.backend_requests += names.size();
  // The nine downloads may add nine backend requests and nine opened paths, so these two counts
  // are raised first; the other parts must match as they are.
  before.opened_paths += names.size();
  expect_nothing_changed();
}

// --- header values with control bytes are not passed on ---

TEST_F(Hostile, HeaderValuesWithControlBytesAreNotPassedOn) {
  backend.on("POST", "/companies/7/invoices", Reply::json(201, {{"id", "f1"}}));
  const std::string injected = "x\r\nX-Evil: 1";
  // The request as a whole is not refused: it goes to the backend without the values that hold a
  // line break. The last two headers are well formed or not, but a page may not set them at all.
  send({"POST", "/api/backend/companies/7/invoices",
        headers({{"Content-Type", "application/json\r\nX-Evil: 1"},
                 {"Idempotency-Key", "key-1\r\nX-Evil: 1"},
                 {"If-None-Match", "\"abc\"\nX-Evil: 1"},
                 {"x-vq-language", "en\r\nX-Evil: 1"},
                 {"Authorization", "Bearer stolen"},
                 {"X-Evil", injected}}),
        "{}"});
  // Stops here if nothing was sent, because the next line takes the first request.
  ASSERT_EQ(backend.requests().size(), 1u);
  const test::Recorded sent = backend.requests()[0];
  for (const auto& header : sent.headers) {
    SCOPED_TRACE(header.name + ": " + header.value);
    // A line break that got through would show up at the backend as a header of its own with this
    // name.
    EXPECT_FALSE(common::iequals_ascii(header.name, "x-evil"));
    EXPECT_EQ(header.value.find_first_of("\r\n"), std::string::npos);
  }
  // These must be missing, not cut at the line break: a remaining "key-1" would still act as a
  // key. The language that the page sends as x-vq-language is looked for under accept-language.
  EXPECT_FALSE(sent.header("idempotency-key"));
  EXPECT_FALSE(sent.header("if-none-match"));
  EXPECT_FALSE(sent.header("accept-language"));
  // Only the injected value is ruled out, so the request may still carry another content type.
  EXPECT_NE(sent.header("content-type"), "application/json\r\nX-Evil: 1");
  EXPECT_EQ(sent.header("authorization"), "Bearer " + ACCESS)
      << "the page's own Authorization is not passed on";
}

TEST_F(Hostile, AnIdempotencyKeyWithControlBytesDoesNotMergeOfflineSales) {
  // While offline, a sale is taken with 202 and kept by the program instead of going to the
  // backend.
  app.server->offline.online = false;
  const std::string sale = R"({"lines":[{"item_id":"i1","quantity_milli":1000}],)"
                           R"("payments":[{"amount_cents":100,"method":"cash"}]})";
  // Both sales carry the same key. If the control byte were accepted or dropped, the second sale
  // would pass for a repeat of the first, and one of two real sales would be lost.
  const http::Headers key = headers({{"Idempotency-Key", "k\x01"}});
  http::Answer first = send({"POST", "/api/backend/companies/7/invoices", key, sale});
  http::Answer second = send({"POST", "/api/backend/companies/7/invoices", key, sale});
  // Both must have been taken before their bodies are compared, since two different errors would
  // also differ.
  ASSERT_EQ(first.status, 202) << first.body;
  ASSERT_EQ(second.status, 202) << second.body;
  EXPECT_NE(first.body, second.body) << "a key that is not text counts as none";
}

// --- answers a backend could slip a token into ---

TEST_F(Hostile, TokensReachNoAnswer) {
  // The prefix tells the tokens newly issued by the backend from those of the session. They still
  // contain the old ones, so the search in send reacts to them as well.
  const Json tokens{
      {"access_token", "new-" + ACCESS}, {"refresh_token", "new-" + REFRESH}, {"user", {{"id", 1}}}};
  backend.on("POST", "/auth/login", Reply::json(200, tokens));
  backend.on("POST", "/auth/verify-email", Reply::json(200, tokens));
  backend.on("POST", "/auth/register", Reply::json(200, tokens));
  // Here the tokens come in headers of the backend's answer, to show that such headers are not
  // copied into the answer for the page.
  backend.on("GET", "/me",
             Reply::json(200, {{"id", 1}})
                 .with_header("Authorization", "Bearer " + ACCESS)
                 .with_header("Set-Cookie", "refresh=" + REFRESH)
                 .with_header("X-Refresh-Token", REFRESH));
  // The reads come first, while the fixture's session is in place; the calls after them get new
  // tokens from the backend.
  for (const http::Request& request : std::vector<http::Request>{
           {"GET", "/api/desktop/session", {}, {}},
           {"GET", "/api/backend/me", {}, {}},
           {"GET", "/api/desktop/offline/status", {}, {}},
           {"GET", "/api/desktop/offline/outbox", {}, {}},
           {"POST", "/api/auth/verify", {}, R"({"email":"a@b.c","password":"pw","code":"123456"})"},
           {"POST", "/api/auth/register", {}, R"({"email":"a@b.c","password":"pw","first_name":"A"})"},
           {"POST", "/api/auth/login", {}, R"({"email":"a@b.c","password":"pw"})"},
       }) {
    SCOPED_TRACE(request.uri);
    http::Answer answer = send(request);
    // A server error would hold no token either, and the test would then pass without showing
    // anything.
    EXPECT_LT(answer.status, 500) << answer.body;
    for (const std::string& secret : {"new-" + ACCESS, "new-" + REFRESH}) {
      EXPECT_EQ(answer.body.find(secret), std::string::npos) << answer.body;
    }
    for (const auto& header : answer.headers) {
      // These two headers are refused by name, whatever their value.
      EXPECT_FALSE(common::iequals_ascii(header.name, "set-cookie") ||
                   common::iequals_ascii(header.name, "authorization"))
          << header.name;
    }
  }
}

// --- the loopback listener of social sign-in ---

std::string status_line(const std::optional<std::string>& answer) {
  // Keeps three outcomes apart: no connection at all, an empty text when the listener closed
  // without answering, and otherwise the first line, such as "HTTP/1.1 404 Not Found".
  if (!answer) return "no connection";
  return answer->substr(0, answer->find("\r\n"));
}

TEST_F(Hostile, TheSignInListenerTakesOnlyItsOwnCallback) {
  // The fixture starts signed in; without this, the later check that nobody is signed in could not
  // hold.
  app.server->session.clear();
  // The backend would accept any code, so a visit wrongly let through would end in a sign-in and
  // be seen.
  backend.on("POST", "/auth/social/redeem",
             Reply::json(200, {{"access_token", "a2"}, {"refresh_token", "r2"}}));
  // This request stays open until the sign-in ends, so it cannot go through send, which waits for
  // the answer. It runs on the app's executor while the test plays the browser.
  auto pending = asio::co_spawn(
      app.runtime->executor(),
      server::route(app.app, app.server, {"POST", "/api/desktop/social", {}, R"({"provider":"google"})"}),
      asio::use_future);
  // The opened address carries the port and the state, so nothing can be sent to the listener
  // before it is there.
  ASSERT_TRUE(test::wait_until([&] { return !app.shell->opened_urls().empty(); }));
  auto url = boost::urls::parse_uri(app.shell->opened_urls()[0]);
  ASSERT_TRUE(url);
  std::map<std::string, std::string> page;
  for (auto param : url->params()) page[param.key] = param.value;
  const auto port = static_cast<uint16_t>(std::stoi(page.at("port")));
  const std::string state = page.at("state");
  // Holds the right state, so the visits that use it are refused only for their method, path or
  // form.
  const std::string query = "?code=stolen&state=" + state;

  struct Visit {
    // Raw bytes, because an HTTP client would not send several of these requests.
    std::string head;
    std::string status;  // empty: closed without an answer
  };
  // A wrong state on the right path gives 400; a wrong method, path or form gives 404 even with
  // the right state. The TLS bytes need their length of 11, since the text would otherwise end at
  // the first NUL. The visits go to one listener in turn, so each refusal must also leave it open
  // for the next.
  for (const Visit& v : std::vector<Visit>{
           {"GET /callback?code=stolen&state=guessed HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"GET /callback?code=stolen&state= HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"GET /callback?code=stolen&state=" + state + "x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"POST /callback" + query + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
           {"HEAD /callback" + query + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
           {"get /callback" + query + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
           {"GET /Callback" + query + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
           {"GET /callback/" + query + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
           {"GET /callback/../callback" + query + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
           {"GET /%63allback" + query + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
           {"GET http://evil.example/callback" + query + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
           {"GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
           {"GET /callback?code=" + std::string(101, 'c') + "&state=" + state + " HTTP/1.1\r\n\r\n",
            "HTTP/1.1 404 Not Found"},
           {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), ""},  // a TLS hello, never ended
           {"GET /" + std::string(8000, 'a') + query + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
           {"\r\n\r\n", "HTTP/1.1 404 Not Found"},
       }) {
    // Cut to 80 characters, as one of the requests has a path of more than 8,000.
    SCOPED_TRACE(v.head.substr(0, 80));
    EXPECT_EQ(status_line(test::visit_listener(port, v.head)), v.status);
  }
  // A timeout after no waiting means that the request is still open, which is what is wanted here.
  EXPECT_EQ(pending.wait_for(0ms), std::future_status::timeout) << "a refused visit ended the sign-in";
  EXPECT_TRUE(backend.requests().empty()) << "a refused visit redeemed a code";
  EXPECT_FALSE(app.server->session.is_signed_in());

  EXPECT_EQ(send({"POST", "/api/desktop/social/cancel", {}, {}}).status, 200);
  // Without this stop, get would block for as long as the request stayed open.
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(pending.get().status, 409);
  // Even the right path, method and state find no listener after the cancellation.
  EXPECT_FALSE(test::visit_listener(port, "GET /callback" + query + " HTTP/1.1\r\n\r\n"))
      << "the listener is closed";
  // Checked once more, because that late visit must not have redeemed its code either.
  EXPECT_TRUE(backend.requests().empty());
}

}  // namespace
