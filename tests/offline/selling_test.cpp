// Selling and moving cash offline: the rules, the guard, the stamp, the queued row and the drawer.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "fixture.h"
#include "offline/cache.h"
#include "offline/outbox.h"
#include "offline/reads.h"
#include "offline/selling.h"
#include "sqlite_probe.h"

namespace {

using offline::Json;
using offline_test::StoreFixture;

// The line sends no price, so a capture has to fill it in from i1. The payments add up to the
// expected 1200, but only the 500 in cash can reach the drawer.
const std::string SALE =
    R"({"expected_total_cents":1200,"lines":[{"item_id":"i1","quantity_milli":1000}],)"
    R"("payments":[{"amount_cents":500,"method":"cash"},{"amount_cents":700,"method":"card"}]})";

// The refusal's message, or "accepted".
std::string_view why(const offline::Captured<Json>& result) {
  // Returns a view of the message. Callers pass temporary results, so the view has to be compared
  // within the same full expression that makes the result.
  return result ? std::string_view("accepted") : result.error().message;
}

// Every test starts with company 7 able to sell: shift s1 open with 1000 in the drawer and two
// items cached. A test then breaks or changes one of these and looks at the outbox, the cached
// shift and the items.
class Selling : public StoreFixture {
 protected:
  // The store has to be open before the helpers write through it. i1 holds 1000 in stock, exactly
  // what one SALE takes, so a single sale leaves 0 and a second one goes below it. i2 has no stock
  // members, which suits tests that are about the drawer alone.
  void SetUp() override {
    open();
    enable("7");
    items("7", {R"({"id":"i1","name":"Pan","price_cents":2500,"tracks_inventory":true,"on_hand_milli":1000})",
                R"({"id":"i2","name":"Bolsa","price_cents":10})"});
  }

  // A company that may sell offline: the setting on, a catalogue pulled now, an open shift.
  void enable(const std::string& company, const std::string& shift = R"({"expected_cents":1000,"id":"s1"})") {
    // An ASSERT inside the lambda returns from the lambda only. A failed write marks the test as
    // failed, but the code after this call still runs.
    with_db(store, [&](offline::Database& conn) {
      ASSERT_TRUE(offline::cache_response(conn, "companies/" + company + "/settings", company,
                                          R"({"offline_sales_enabled":true})"));
      ASSERT_TRUE(
          offline::cache_response(conn, "companies/" + company + "/cash-shifts/current", company, shift));
      // The pull time is stored as Unix seconds in text, because the age check subtracts it from
      // the current time.
      ASSERT_TRUE(offline::kv_set(conn, "synced:" + company, std::to_string(offline::unix_now())));
    });
  }

  // Adds to or replaces the company's items by id and leaves the others alone, so a test can call
  // it again after SetUp and still sell i1.
  void items(const std::string& company, const std::vector<std::string>& texts) {
    std::vector<Json> values;
    for (const auto& t : texts) values.push_back(Json::parse(t));
    with_db(store,
            [&](offline::Database& conn) { ASSERT_TRUE(offline::upsert_items(conn, company, values)); });
  }

  void kv(const std::string& key, const std::string& value) {
    with_db(store, [&](offline::Database& conn) { ASSERT_TRUE(offline::kv_set(conn, key, value)); });
  }
  void cache(const std::string& url, const std::string& body) {
    with_db(store,
            [&](offline::Database& conn) { ASSERT_TRUE(offline::cache_response(conn, url, "7", body)); });
  }

  // The defaults make the common case short. An empty key means the sale has no idempotency key,
  // so calling sale() twice makes two sales.
  offline::Captured<Json> sale(const std::string& body = SALE, const std::string& key = "",
                               const std::string& company = "7") {
    return offline::capture_offline_sale(
        store, {.company = company, .user = "u1", .body = body, .idempotency_key = key});
  }
  offline::Captured<Json> movement(const std::string& body, const std::string& shift = "s1") {
    return offline::capture_offline_cash_movement(
        store, {.company = "7", .user = "u1", .shift_id = shift, .body = body});
  }

  // Sorted by id so that tests can take the first element as the oldest capture and back() as the
  // newest.
  std::vector<offline::OutboxRow> rows() {
    return offline::query_outbox(db(), offline::select_outbox(" ORDER BY id"), {});
  }
  // Call it only when the company has a cached shift that parses, since the value is dereferenced
  // directly.
  Json shift(const std::string& company = "7") {
    return *offline::cached_json(store, "companies/" + company + "/cash-shifts/current").value;
  }
  // value() unwraps the database result first and the star then unwraps the item, so the store
  // must be open and the id must exist in company 7.
  Json item(const std::string& id) {
    return *with_db(store, [&](offline::Database& conn) {
              return offline::item_by_id(conn, "7", id);
            }).value();
  }
  // value() throws when the sale was refused, so a test that expects a ticket fails there instead
  // of comparing an empty text.
  std::string ticket(const offline::Captured<Json>& answer) {
    return answer.value()["provisional"]["ticket"].get<std::string>();
  }
};

TEST_F(Selling, QueuesTheCompletedSaleWithItsStampAndAnswersTheProvisionalTicket) {
  offline::Captured<Json> answer = sale(SALE, "key-1");
  ASSERT_TRUE(answer) << answer.error().message;
  const Json& provisional = (*answer)["provisional"];
  EXPECT_EQ(provisional["ticket"], "P-1");
  ASSERT_EQ(rows().size(), 1u);
  const offline::OutboxRow row = rows()[0];
  EXPECT_EQ(provisional["ref"], row.ref);
  EXPECT_EQ(provisional["captured_at"], row.captured_at);
  // Comparing the whole text, not just the members, also shows that the answer holds nothing else
  // and that its keys are sorted.
  EXPECT_EQ(answer->dump(), R"({"provisional":{"captured_at":")" + row.captured_at + R"(","ref":")" +
                                row.ref + R"(","ticket":"P-1"}})");

  EXPECT_EQ(row.company, "7");
  EXPECT_EQ(row.user_id, "u1");
  EXPECT_EQ(row.kind, "invoice");
  EXPECT_EQ(row.path, "companies/7/invoices");
  EXPECT_EQ(row.seq, 1);
  EXPECT_EQ(row.status, "pending");
  EXPECT_EQ(row.attempts, 0);
  // The row's total is the 1200 of the sale as sent, not the 2500 that the completed line costs.
  EXPECT_EQ(row.total_cents, 1200);
  EXPECT_EQ(row.idempotency_key, "key-1");
  // A UTC time to the second, such as 2026-01-31T09:00:00Z, has 20 characters.
  EXPECT_EQ(row.captured_at.size(), 20u);
  // The minute of slack allows for the time that passes between the capture and this query.
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE created_at >= ?1", {offline::unix_now() - 60}), 1);

  Json body = Json::parse(row.body);
  EXPECT_EQ(body["lines"][0]["unit_price_cents"], 2500);
  const Json& stamp = body["offline"];
  EXPECT_EQ(stamp["ref"], row.ref);
  EXPECT_EQ(stamp["seq"], 1);
  EXPECT_EQ(stamp["shift_id"], "s1");
  EXPECT_EQ(stamp["captured_at"], row.captured_at);
  // 36 characters is the length of a UUID written with its hyphens.
  EXPECT_EQ(stamp["device_id"].get<std::string>().size(), 36u);
  EXPECT_FALSE(stamp.contains("catalog_synced_at")) << "no catalogue pull has stored its time yet";
  EXPECT_EQ(row.body, offline::compact(body)) << "written compact, members in key order";
}

TEST_F(Selling, ARepeatedKeyReplaysTheFirstCaptureAndChangesNothing) {
  offline::Captured<Json> first = sale(SALE, "key-1");
  ASSERT_TRUE(first);
  const Json shift_after_first = shift();
  const Json item_after_first = item("i1");

  // The repeats carry a body that is not JSON and an empty one, which would both be refused as new
  // sales. They are answered like the first, so the key has to be looked up before the body is
  // checked.
  for (const std::string& repeat : {SALE, std::string("not json at all"), std::string()}) {
    SCOPED_TRACE(repeat);
    offline::Captured<Json> again = sale(repeat, "key-1");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
  }
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(shift(), shift_after_first) << "no second drawer movement";
  EXPECT_EQ(item("i1"), item_after_first) << "no second stock change";
  EXPECT_EQ(ticket(sale()), "P-2") << "the replays took no number";

  // A key counts within one company only, so company 8 gets its own sale and its own first number.
  // It has no items cached, and a line whose item is unknown is still accepted.
  enable("8");
  offline::Captured<Json> other_company = sale(SALE, "key-1", "8");
  ASSERT_TRUE(other_company);
  EXPECT_NE((*other_company)["provisional"]["ref"], (*first)["provisional"]["ref"]);
  EXPECT_EQ(ticket(other_company), "P-1");
}

// Rows without a key all store the empty text, which must not match as a repeated key. Two equal
// sales therefore become two rows with different references.
TEST_F(Selling, ASaleWithoutAKeyIsNeverReplayed) {
  ASSERT_TRUE(sale());
  ASSERT_TRUE(sale());
  std::vector<offline::OutboxRow> queued = rows();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].idempotency_key, "");
  EXPECT_NE(queued[0].ref, queued[1].ref);
}

struct RuleCase {
  std::string name;
  std::string body;
  bool passes;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RuleCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const RuleCase& c, std::ostream* os) {
  *os << c.name;
}

class CashSaleRules : public Selling, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(CashSaleRules, RefuseWhatIsNotPaidInFull) {
  offline::Captured<Json> answer = sale(GetParam().body);
  if (GetParam().passes) {
    EXPECT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(rows().size(), 1u);
  } else {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, offline::CASH_SALE_ONLY);
    EXPECT_EQ(rows().size(), 0u);
    // The number is taken only after the body has passed the rules. Otherwise refused sales would
    // leave gaps in the ticket numbers.
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv WHERE key LIKE 'seq:%'"), 0) << "a refusal takes no number";
  }
}

const std::string LINES = R"("lines":[{"item_id":"i2","quantity_milli":1000}])";
const std::string CASH = R"("payments":[{"amount_cents":10,"method":"cash"}])";

// For members such as credit, pickup or charge_id it is presence that refuses: false, 0, an empty
// text and {} all count as present, and only null counts as absent. Payments must be a non-empty
// array of objects whose method is exactly cash, card or transfer. Amounts play no part here, as
// card_and_transfer passes without any. Lines must be a non-empty array too, but entries that are
// not objects pass. Text after the closing brace makes the whole body unreadable.
INSTANTIATE_TEST_SUITE_P(
    Bodies, CashSaleRules,
    ::testing::Values(
        RuleCase{"plain", "{" + LINES + "," + CASH + "}", true},
        RuleCase{"credit_null", R"({"credit":null,)" + LINES + "," + CASH + "}", true},
        RuleCase{"credit_false", R"({"credit":false,)" + LINES + "," + CASH + "}", false},
        RuleCase{"pickup_zero", R"({"pickup":0,)" + LINES + "," + CASH + "}", false},
        RuleCase{"export_data_empty", R"({"export_data":"",)" + LINES + "," + CASH + "}", false},
        RuleCase{"quote", R"({"quote_id":"q1",)" + LINES + "," + CASH + "}", false},
        RuleCase{"order", R"({"order_id":"o1",)" + LINES + "," + CASH + "}", false},
        RuleCase{"tab", R"({"tab_id":"t",)" + LINES + "," + CASH + "}", false},
        RuleCase{"appointment", R"({"appointment_id":{},)" + LINES + "," + CASH + "}", false},
        RuleCase{"card_and_transfer",
                 "{" + LINES + R"(,"payments":[{"method":"card"},{"method":"transfer"}]})", true},
        RuleCase{"method_in_capitals", "{" + LINES + R"(,"payments":[{"method":"Cash"}]})", false},
        RuleCase{"method_cheque", "{" + LINES + R"(,"payments":[{"method":"cheque"}]})", false},
        RuleCase{"method_missing", "{" + LINES + R"(,"payments":[{"amount_cents":5}]})", false},
        RuleCase{"payment_not_object", "{" + LINES + R"(,"payments":["cash"]})", false},
        RuleCase{"payments_empty", "{" + LINES + R"(,"payments":[]})", false},
        RuleCase{"payments_missing", "{" + LINES + "}", false},
        RuleCase{"payments_object", "{" + LINES + R"(,"payments":{"method":"cash"}})", false},
        RuleCase{"lines_missing", "{" + CASH + "}", false},
        RuleCase{"lines_empty", R"({"lines":[],)" + CASH + "}", false},
        RuleCase{"purchase_line", R"({"lines":[{"purchase_line_id":"p"}],)" + CASH + "}", false},
        RuleCase{"tab_line", R"({"lines":[{"item_id":"i2"},{"tab_line_id":0}],)" + CASH + "}", false},
        RuleCase{"charge", R"({"lines":[{"charge_id":false}],)" + CASH + "}", false},
        RuleCase{"charge_null", R"({"lines":[{"charge_id":null}],)" + CASH + "}", true},
        RuleCase{"line_not_object", R"({"lines":["free text",7],)" + CASH + "}", true},
        RuleCase{"array_body", "[]", false}, RuleCase{"not_json", "nope", false},
        RuleCase{"trailing_text", "{" + LINES + "," + CASH + "} x", false}, RuleCase{"empty", "", false}));

struct GuardCase {
  std::string name;
  std::optional<std::string> settings;  // cached body, none for no row
  std::optional<std::string> synced;    // "synced:7" entry, none for no entry
  std::optional<std::string> shift;     // cached body of the current shift
  std::string_view refusal;             // empty: the guard passes
};
void PrintTo(const GuardCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string ON = R"({"offline_sales_enabled":true})";
const std::string NOW = "now";
// Its id differs from the s1 that SetUp caches, so a passing guard shows that the shift written by
// the case is the one returned.
const std::string SHIFT = R"({"id":"s9"})";

class Guard : public Selling, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(Guard, RefusesInOrder) {
  const GuardCase& c = GetParam();
  // Removes what SetUp stored, so that a case with no value for a row really runs without that row
  // and not with the fixture's good one.
  sql("DELETE FROM cache");
  sql("DELETE FROM kv");
  if (c.settings) cache("companies/7/settings", *c.settings);
  // "now" stands for the current time, written as the case runs
  if (c.synced) kv("synced:7", *c.synced == NOW ? std::to_string(offline::unix_now()) : *c.synced);
  if (c.shift) cache("companies/7/cash-shifts/current", *c.shift);
  offline::Captured<Json> guarded = offline::check_offline_selling(store, "7");
  if (c.refusal.empty()) {
    ASSERT_TRUE(guarded) << guarded.error().message;
    // A guard that passes hands back the cached shift, which is where the capture gets the shift
    // id for its stamp.
    EXPECT_EQ((*guarded)["id"], "s9");
  } else {
    ASSERT_FALSE(guarded);
    EXPECT_EQ(guarded.error().message, c.refusal);
    // the same refusal for a sale and for a cash movement
    EXPECT_EQ(why(sale()), c.refusal);
    // The movement names s9, the id in SHIFT, so where the shift is good a mismatched id cannot be
    // what caused the refusal.
    EXPECT_EQ(why(movement(R"({"amount_cents":1})", "s9")), c.refusal);
  }
}

// Each refused case spoils one of the three conditions and keeps the other two good, so the
// message tells which check refused. The setting must be the JSON value true, not the text, and
// the shift id must be a string. In synced_far_negative, the current time minus the smallest
// 64-bit number does not fit in 64 bits, and the catalogue must still count as too old rather than
// wrap round to a recent one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Guard,
    ::testing::Values(
        GuardCase{"passes", ON, NOW, SHIFT, {}},
        GuardCase{"settings_missing", std::nullopt, NOW, SHIFT, offline::SELLING_OFFLINE_OFF},
        GuardCase{"setting_false", R"({"offline_sales_enabled":false})", NOW, SHIFT,
                  offline::SELLING_OFFLINE_OFF},
        GuardCase{"setting_text", R"({"offline_sales_enabled":"true"})", NOW, SHIFT,
                  offline::SELLING_OFFLINE_OFF},
        GuardCase{"setting_absent", R"({"other":true})", NOW, SHIFT, offline::SELLING_OFFLINE_OFF},
        GuardCase{"settings_not_object", "[true]", NOW, SHIFT, offline::SELLING_OFFLINE_OFF},
        GuardCase{"settings_not_json", "{", NOW, SHIFT, offline::SELLING_OFFLINE_OFF},
        GuardCase{"never_pulled", ON, std::nullopt, SHIFT, offline::CATALOGUE_TOO_OLD},
        GuardCase{"synced_unreadable", ON, "soon", SHIFT, offline::CATALOGUE_TOO_OLD},
        GuardCase{"synced_far_negative", ON, "-9223372036854775808", SHIFT, offline::CATALOGUE_TOO_OLD},
        GuardCase{"shift_null", ON, NOW, "null", offline::NO_OPEN_REGISTER},
        GuardCase{"shift_missing", ON, NOW, std::nullopt, offline::NO_OPEN_REGISTER},
        GuardCase{"shift_id_number", ON, NOW, R"({"id":9})", offline::NO_OPEN_REGISTER},
        GuardCase{"shift_without_id", ON, NOW, R"({"expected_cents":5})", offline::NO_OPEN_REGISTER},
        GuardCase{"shift_array", ON, NOW, R"([{"id":"s9"}])", offline::NO_OPEN_REGISTER}));

TEST_F(Selling, TheCatalogueMayBeExactlyADayOld) {
  struct Case {
    int64_t age;
    bool passes;
  };
  // The limit is inclusive: 86400 seconds passes and 86401 does not. An age of -5 is a pull time
  // slightly in the future, as after a clock correction, and is accepted.
  for (const Case& c : std::vector<Case>{{0, true}, {86400, true}, {86401, false}, {-5, true}}) {
    SCOPED_TRACE(c.age);
    // The check reads the clock again: repeat when the second turned over in between.
    bool decided = false;
    for (int attempt = 0; attempt < 5 && !decided; ++attempt) {
      const int64_t now = offline::unix_now();
      kv("synced:7", std::to_string(now - c.age));
      offline::Captured<Json> guarded = offline::check_offline_selling(store, "7");
      // If the clock moved on, the check may have seen one second more than c.age. At 86400 it
      // would then rightly refuse and the test would fail for no reason, so the attempt is thrown
      // away.
      if (offline::unix_now() != now) continue;
      decided = true;
      EXPECT_EQ(static_cast<bool>(guarded), c.passes);
      if (!c.passes) {
        EXPECT_EQ(why(guarded), offline::CATALOGUE_TOO_OLD);
      }
    }
    // Without this, a case whose five attempts were all thrown away would pass with nothing
    // checked.
    EXPECT_TRUE(decided);
  }
}

TEST_F(Selling, SequenceNumbersArePerCompanySharedWithCashMovementsAndReadLeniently) {
  enable("8");
  EXPECT_EQ(ticket(sale()), "P-1");
  EXPECT_EQ(ticket(sale()), "P-2");
  // The movement takes number 3 from the same counter as the sales, so the next ticket is P-4.
  // Company 8 counts on its own and starts at 1.
  ASSERT_TRUE(movement(R"({"amount_cents":100,"type":"deposit"})"));
  EXPECT_EQ(ticket(sale()), "P-4");
  EXPECT_EQ(ticket(sale(SALE, "", "8")), "P-1");

  struct Case {
    std::string stored;
    std::string next;
  };
  // The next number is the stored one plus 1: +41 gives 42, and -3 gives -2, printed after the
  // prefix as P--2. Text that is not a number reads as 0 and gives 1. The largest 64-bit value
  // stays where it is instead of overflowing. Several rows end up with the same number here, so
  // the outbox does not require seq to be unique.
  for (const Case& c : std::vector<Case>{{"+41", "P-42"},
                                         {"-3", "P--2"},
                                         {"abc", "P-1"},
                                         {"", "P-1"},
                                         {"9223372036854775807", "P-9223372036854775807"}}) {
    SCOPED_TRACE(c.stored);
    kv("seq:7", c.stored);
    EXPECT_EQ(ticket(sale()), c.next);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE company = '7' AND kind = 'cash_movement' AND seq = 3"),
            1);
}

TEST_F(Selling, TheDeviceIsMadeOnceAndTheCatalogueTimeIsCopied) {
  ASSERT_TRUE(sale());
  // This key holds the pull time as text for the stamp. It is separate from synced:7, the seconds
  // that the guard reads, and the first sale was made while it was still missing.
  kv("synced_at:7", "2026-01-31T09:00:00Z");
  ASSERT_TRUE(sale());
  std::vector<offline::OutboxRow> queued = rows();
  Json first = Json::parse(queued[0].body)["offline"];
  Json second = Json::parse(queued[1].body)["offline"];
  EXPECT_EQ(first["device_id"], second["device_id"]);
  EXPECT_EQ(first["device_id"],
            *with_db(store, [](offline::Database& conn) { return offline::kv_get(conn, "device"); }).value());
  EXPECT_FALSE(first.contains("catalog_synced_at"));
  EXPECT_EQ(second["catalog_synced_at"], "2026-01-31T09:00:00Z");

  offline::DbResult<offline::OfflineStamp> stamp = offline::stamp(store, "7", "s1");
  ASSERT_TRUE(stamp);
  // Calling stamp directly takes a number as well, even though nothing is queued with it: the two
  // sales had 1 and 2.
  EXPECT_EQ(stamp->seq, 3);
  EXPECT_EQ(stamp->object["ref"], stamp->ref);
  EXPECT_EQ(stamp->object["device_id"], first["device_id"]);
}

TEST_F(Selling, LinesAreCompletedFromTheLocalItemsAndLowerTheirStock) {
  items("7", {R"({"id":"i3","name":"Sin precio","tracks_inventory":false,"on_hand_milli":5})",
              R"({"id":"i4","name":"Precio nulo","price_cents":null})"});
  const std::string body =
      R"({"lines":[{"item_id":"i1","quantity_milli":1500},)"  // price from the item, stock 1000 - 1500
      R"({"item_id":"i1","quantity_milli":250,"unit_price_cents":1999},)"  // kept; stock read lowered
      R"({"item_id":"i1","unit_price_cents":null,"quantity_milli":1.5},)"  // null is completed; 1.5 counts 0
      R"({"item_id":"i3","quantity_milli":1000},)"                         // no price, no stock kept
      R"({"item_id":"i4"},)"                                               // the item's null is copied
      R"({"item_id":"missing"},{"item_id":7},"note"],)"
      R"("payments":[{"method":"card","amount_cents":100}]})";
  ASSERT_TRUE(sale(body));
  Json lines = Json::parse(rows()[0].body)["lines"];
  // Lines keep their order, and those that cannot be completed stay as they were sent. An absent
  // price and a null price are both filled in, while the 1999 that was sent is kept.
  EXPECT_EQ(lines.dump(),
            R"([{"item_id":"i1","quantity_milli":1500,"unit_price_cents":2500},)"
            R"({"item_id":"i1","quantity_milli":250,"unit_price_cents":1999},)"
            R"({"item_id":"i1","quantity_milli":1.5,"unit_price_cents":2500},)"
            R"({"item_id":"i3","quantity_milli":1000},{"item_id":"i4","unit_price_cents":null},)"
            R"({"item_id":"missing"},{"item_id":7},"note"])");
  // Each line starts from the stock the line before it left: 1000 - 1500 = -500, then -500 - 250 =
  // -750, and the quantity 1.5 takes 0 because it is not an integer.
  EXPECT_EQ(item("i1")["on_hand_milli"], -750) << "stock never refuses a sale";
  EXPECT_EQ(item("i3")["on_hand_milli"], 5);
  // The local row answers offline searches with the lowered stock.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE company = '7' AND id = 'i1' AND name = 'Pan'"), 1);
}

TEST_F(Selling, TheCashPartOfASaleEntersTheDrawer) {
  ASSERT_TRUE(sale());
  Json drawer = shift();
  // 1000 in the drawer plus the 500 paid in cash. The 700 paid by card is not counted.
  EXPECT_EQ(drawer["expected_cents"], 1500);
  ASSERT_EQ(drawer["movements"].size(), 1u);
  const offline::OutboxRow row = rows()[0];
  // The movement takes the sale's reference as its id and the sale's capture time as its own,
  // which ties the drawer entry to the queued row.
  EXPECT_EQ(drawer["movements"][0].dump(),
            R"({"amount_cents":500,"created_at":")" + row.captured_at + R"(","created_by":null,"id":")" +
                row.ref +
                R"(","reason":"Ticket P-1","reference_id":null,"reference_type":"invoice","type":"sale",)"
                R"("void_reason":"","voided_at":null})");

  ASSERT_TRUE(sale(R"({"lines":[{"item_id":"i2"}],"payments":[{"method":"card","amount_cents":900}]})"));
  EXPECT_EQ(shift(), drawer) << "a sale paid by card leaves the drawer as it was";
  // The cash total is -50 here. Only a total above zero makes a movement, so neither the amount
  // nor the list changes.
  ASSERT_TRUE(sale(R"({"lines":[{"item_id":"i2"}],"payments":[{"method":"cash","amount_cents":-50}]})"));
  EXPECT_EQ(shift(), drawer) << "no cash entered";
}

TEST_F(Selling, EachCashCaptureLeavesTheDrawerThatChangingTheCachedShiftGives) {
  // Shifts as an online read caches them; each is followed by cash sales and a deposit.
  const std::vector<std::string> shifts = {
      R"({"expected_cents":1000,"id":"s1"})",
      R"({"expected_cents":1.5,"id":"s1","movements":"none"})",
      R"({"expected_cents":-9223372036854775807,"id":"s1","movements":[]})",
      R"({ "status": "open", "id": "s1", "movements": [ {"id": "m0", "amount_cents": 5} ], "expected_cents": 5 })",
      R"({"expected_cents":0,"id":"s1","movements":[{"reason":"Caja \"1\" ] } \\ ñ"}],)"
      R"("register":{"name":"Caja [1] {a}","warehouse_id":"w"},"status":"open","zeta":[1,{"a":"]"}]})",
  };
  // The starting texts cover what an edit of the stored text could get wrong: movements absent,
  // not an array, empty or filled, an expected_cents that is not an integer, spaces and unsorted
  // keys, and strings that hold brackets, braces and escaped quotes.
  for (const std::string& start : shifts) {
    SCOPED_TRACE(start);
    cache("companies/7/cash-shifts/current", start);
    for (int n = 0; n < 4; ++n) {
      SCOPED_TRACE(n);
      const Json before = shift();
      const bool deposit = n == 2;
      offline::Captured<Json> answer =
          deposit ? movement(R"({"amount_cents":300,"type":"deposit"})") : sale();
      ASSERT_TRUE(answer) << answer.error().message;
      // Read as raw text, because a parsed copy would hide spacing and key order.
      const std::string text = offline::cache_get(db(), "companies/7/cash-shifts/current").value_or("");
      const Json after = Json::parse(text);
      EXPECT_EQ(text, offline::compact(after)) << "compact, members in key order";

      Json expected = before.is_object() ? before : Json::object();
      // The expected shift is worked out separately, by changing the parsed shift from before the
      // capture. With 1.5 stored, whole_number reads 0, so the first sale leaves 500.
      expected["expected_cents"] = offline::whole_number(before, "expected_cents") + (deposit ? 300 : 500);
      ASSERT_TRUE(after["movements"].is_array() && !after["movements"].empty());
      // The new entry is copied from the result, since its id and time cannot be known beforehand.
      // The comparison below therefore proves that everything around it is unchanged, and the
      // entry gets its own checks.
      const Json entry = after["movements"].back();
      if (expected.contains("movements") && expected["movements"].is_array()) {
        expected["movements"].push_back(entry);
      } else {
        expected["movements"] = Json::array({entry});
      }
      EXPECT_EQ(after, expected);
      EXPECT_EQ(entry["amount_cents"], deposit ? 300 : 500);
      // A movement answers with the shift and has no provisional part, so only a sale's entry can
      // be matched to the reference in its answer.
      EXPECT_EQ(entry["id"], deposit ? entry["id"] : (*answer)["provisional"]["ref"]);
    }
  }
}

TEST_F(Selling, CashMovementsChangeTheDrawerAndAreQueued) {
  struct Case {
    std::string body;
    int64_t change;  // to expected_cents
    std::string type;
    std::string reference_type;
    std::string reason;
    int64_t total_cents;
  };
  // Running total of the drawer. Through the cases it goes 1000, -1000, -1300, -600, -560, -550
  // and stays at -550, so a withdrawal larger than the drawer is not refused.
  int64_t expected = 1000;
  size_t entries = 0;
  // Only a withdrawal subtracts. A type that is missing or not a string counts as one, but an
  // empty string is kept as the type and adds. An amount sent as text counts as 0 and the movement
  // is still recorded and queued. The row's total keeps the amount without the sign.
  for (const Case& c : std::vector<Case>{
           {R"({"amount_cents":2000,"type":"withdrawal","reason":"Banco"})", -2000, "withdrawal", "", "Banco",
            2000},
           {R"({"amount_cents":300})", -300, "withdrawal", "", "", 300},
           {R"({"amount_cents":700,"type":"deposit","reason":5})", 700, "deposit", "", "", 700},
           {R"({"amount_cents":40,"type":""})", 40, "", "", "", 40},
           {R"({"amount_cents":10,"type":"sale"})", 10, "sale", "invoice", "", 10},
           {R"({"amount_cents":"10","type":7})", 0, "withdrawal", "", "", 0},
       }) {
    SCOPED_TRACE(c.body);
    offline::Captured<Json> answer = movement(c.body);
    ASSERT_TRUE(answer) << answer.error().message;
    expected += c.change;
    ++entries;
    EXPECT_EQ((*answer)["expected_cents"], expected);
    ASSERT_EQ((*answer)["movements"].size(), entries);
    const Json& entry = (*answer)["movements"].back();
    EXPECT_EQ(entry["amount_cents"], c.change);
    EXPECT_EQ(entry["type"], c.type);
    EXPECT_EQ(entry["reference_type"], c.reference_type);
    EXPECT_EQ(entry["reason"], c.reason);
    EXPECT_EQ(shift(), *answer) << "the answer is the cached shift";

    const offline::OutboxRow row = rows().back();
    EXPECT_EQ(entry["id"], row.ref);
    EXPECT_EQ(row.kind, "cash_movement");
    EXPECT_EQ(row.path, "companies/7/cash-shifts/s1/movements");
    EXPECT_EQ(row.total_cents, c.total_cents);
    EXPECT_EQ(row.idempotency_key, "");
    EXPECT_EQ(Json::parse(row.body)["offline"]["shift_id"], "s1");
  }
}

TEST_F(Selling, ACashMovementNeedsTheCachedShiftAndAnObjectBody) {
  cache("companies/7/cash-shifts/current", R"({"id":"s1","movements":"odd"})");
  // The id must equal the cached shift's id exactly, including case, so both s2 and S1 are refused
  // although a shift is open.
  EXPECT_EQ(why(movement(R"({"amount_cents":1})", "s2")), offline::NO_OPEN_REGISTER);
  EXPECT_EQ(why(movement(R"({"amount_cents":1})", "S1")), offline::NO_OPEN_REGISTER);
  // A body that is not an object gets the same message as a sale that breaks the rules, even for a
  // cash movement.
  EXPECT_EQ(why(movement("[1]")), offline::CASH_SALE_ONLY);
  EXPECT_EQ(rows().size(), 0u);
  offline::Captured<Json> answer = movement(R"({"amount_cents":1,"type":"deposit"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["expected_cents"], 1) << "a shift without expected_cents starts at 0";
  EXPECT_EQ((*answer)["movements"].size(), 1u) << "a movements member that is not an array is replaced";
}

TEST_F(Selling, AFailedInsertRefusesButKeepsTheNumberAndTheStockChange) {
  // RAISE(ABORT) undoes only the failing INSERT and leaves the transaction open, so the number and
  // the stock change made before it can still be committed.
  sql("CREATE TRIGGER no_rows BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'full'); END");
  const Json drawer = shift();
  offline::Captured<Json> answer = sale();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, offline::NO_OPEN_REGISTER);
  EXPECT_EQ(item("i1")["on_hand_milli"], 0);
  EXPECT_EQ(shift(), drawer) << "no cash is recorded for a sale that was not queued";
  EXPECT_EQ(why(movement(R"({"amount_cents":5})")), offline::NO_OPEN_REGISTER);
  sql("DROP TRIGGER no_rows");
  // The refused sale and the refused movement used up numbers 1 and 2.
  EXPECT_EQ(ticket(sale()), "P-3");

  auto queued = offline::queue_invoice(
      store,
      {.company = "7", .user = "u1", .body = "{}", .ref = rows()[0].ref, .seq = 9, .captured_at = "t"});
  ASSERT_FALSE(queued) << "a reference is never queued twice";
  EXPECT_FALSE(queued.error().not_open);
  // 19 is SQLITE_CONSTRAINT. The row is turned down by the database itself, which callers can tell
  // from a store that is not open by not_open.
  EXPECT_EQ(queued.error().error.primary_code(), 19);
}

TEST_F(Selling, AStampThatCannotBeStoredRefusesTheCapture) {
  // Were the capture to go on, the next one would get the same number again, or another device.
  for (const char* key : {"seq:7", "device"}) {
    SCOPED_TRACE(key);
    sql(std::string("CREATE TRIGGER no_stamp BEFORE INSERT ON kv WHEN NEW.key = '") + key +
        "' BEGIN SELECT RAISE(ABORT, 'full'); END");
    EXPECT_EQ(why(sale()), offline::NO_OPEN_REGISTER);
    EXPECT_EQ(why(movement(R"({"amount_cents":5})")), offline::NO_OPEN_REGISTER);
    EXPECT_TRUE(rows().empty());
    // The next round creates a trigger of the same name, and the sales after the loop need both
    // keys to be writable again.
    sql("DROP TRIGGER no_stamp");
  }
  ASSERT_TRUE(sale());
  ASSERT_TRUE(sale());
  const std::vector<offline::OutboxRow> queued = rows();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_NE(queued[0].seq, queued[1].seq);
  EXPECT_EQ(Json::parse(queued[0].body)["offline"]["device_id"],
            Json::parse(queued[1].body)["offline"]["device_id"]);
}

TEST_F(Selling, EachCaptureCommitsOnce) {
  struct Case {
    std::string name;
    std::function<bool()> capture;
    int commits;
    bool row_refused = false;  // the outbox refuses the insert
  };
  const std::string card_only =
      R"({"lines":[{"item_id":"i1","quantity_milli":1000}],"payments":[{"amount_cents":2500,"method":"card"}]})";
  // The cases share one store and their order matters: the replay needs the k-1 row queued by the
  // first case.
  for (const Case& c : std::vector<Case>{
           // the first capture also makes the device identifier
           {"cash sale with stock", [&] { return bool(sale(SALE, "k-1")); }, 1},
           {"card sale with stock", [&] { return bool(sale(card_only)); }, 1},
           {"cash movement", [&] { return bool(movement(R"({"amount_cents":300,"type":"deposit"})")); }, 1},
           {"replay", [&] { return bool(sale(SALE, "k-1")); }, 0},
           {"refused", [&] { return bool(sale(R"({"lines":[]})")); }, 0},
           // the number and the stock change stay consumed
           {"row not written", [&] { return bool(sale()); }, 1, true},
       }) {
    SCOPED_TRACE(c.name);
    if (c.row_refused)
      sql("CREATE TRIGGER no_rows BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'full'); END");
    {
      // Created after the trigger and gone before it is dropped, so the commits of those two
      // statements stay out of the count.
      offline_test::CommitCounter counter(db());
      (void)c.capture();
      EXPECT_EQ(counter.commits(), c.commits);
    }
    if (c.row_refused) sql("DROP TRIGGER no_rows");
  }
  // The cash sale, the card sale and the movement. The replay, the refused sale and the failed
  // insert add no row.
  EXPECT_EQ(rows().size(), 3u);
}

TEST_F(Selling, SimultaneousCapturesOfOneKeyQueueOneSale) {
  constexpr int THREADS = 8;
  // Sized in advance so that each thread writes only its own slot and no lock is needed. A slot
  // that no thread filled still holds the refusal and fails the check below.
  std::vector<offline::Captured<Json>> answers(THREADS, tl::unexpected(offline::Refusal{"not run"}));
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) threads.emplace_back([&, i] { answers[i] = sale(SALE, "double-click"); });
  for (std::thread& t : threads) t.join();
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, *answers[0]);
  }
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(shift()["movements"].size(), 1u);
  // One sale takes the whole 1000. A second capture that got past the key would leave -1000.
  EXPECT_EQ(item("i1")["on_hand_milli"], 0);
}

TEST_F(Selling, SimultaneousCashSalesAllReachTheDrawer) {
  constexpr int THREADS = 8;
  constexpr int SALES = 10;
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&] {
      // A failed ASSERT returns from the thread's function and ends only that thread's sales. The
      // totals checked after the join would then come out short.
      for (int n = 0; n < SALES; ++n)
        ASSERT_TRUE(
            sale(R"({"lines":[{"item_id":"i2"}],"payments":[{"method":"cash","amount_cents":100}]})"));
    });
  }
  for (std::thread& t : threads) t.join();
  Json drawer = shift();
  // 1000 + 8 * 10 * 100 = 9000. If two captures read the same shift and both wrote it back, one
  // sale's 100 would be lost and the sum would be lower.
  EXPECT_EQ(drawer["expected_cents"], 1000 + THREADS * SALES * 100);
  EXPECT_EQ(drawer["movements"].size(), static_cast<size_t>(THREADS * SALES));
  EXPECT_EQ(count("SELECT COUNT(DISTINCT seq) FROM outbox"), THREADS * SALES) << "no number given twice";
}

TEST_F(Selling, OfflineAnswersOfSalesAndCashMovements) {
  struct Case {
    std::string path;
    std::string body;
    server::Lang lang;
    int status;
    std::string error;  // for a refusal
  };
  // A queued sale answers 202 because it is only provisional, a cash movement answers 200 with the
  // changed shift, and a refusal answers 503. The refusal constants are the Spanish texts, and the
  // English ones are chosen by the request's language.
  for (const Case& c : std::vector<Case>{
           {"companies/7/invoices", SALE, server::Lang::Es, 202, ""},
           {"companies/7/invoices", "{}", server::Lang::En, 503,
            "Offline you can only sell paid in full: cash, card or transfer."},
           {"companies/7/invoices", "{}", server::Lang::Es, 503, std::string(offline::CASH_SALE_ONLY)},
           {"companies/7/cash-shifts/s1/movements", R"({"amount_cents":5})", server::Lang::Es, 200, ""},
           {"companies/7/cash-shifts/s2/movements", R"({"amount_cents":5})", server::Lang::En, 503,
            "Open the register while online to be able to sell offline."},
       }) {
    SCOPED_TRACE(c.path + " " + c.body);
    offline::OfflineRequest r;
    r.method = "POST";
    r.company = "7";
    r.user = "u1";
    r.body = c.body;
    r.lang = c.lang;
    // Splits the path at each slash. After the last part, slash is the length of the path, so
    // start becomes one more than that and the loop ends: companies/7/invoices gives three
    // segments.
    for (size_t start = 0; start <= c.path.size();) {
      size_t slash = std::min(c.path.find('/', start), c.path.size());
      r.segments.push_back(c.path.substr(start, slash - start));
      start = slash + 1;
    }
    http::Answer answer = offline::offline_answer(store, r);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(*answer.headers.find("Content-Type"), "application/json");
    if (!c.error.empty()) {
      EXPECT_EQ(answer.body, Json({{"error", c.error}}).dump());
    }
    if (c.status == 202) {
      EXPECT_TRUE(Json::parse(answer.body)["provisional"]["ticket"].is_string());
    }
    if (c.status == 200) {
      EXPECT_EQ(Json::parse(answer.body), shift());
    }
  }
}

TEST(SellingNotOpen, NothingIsCapturedAndTheStampStillAnswers) {
  boost::asio::io_context io;
  // The store is never opened. The io_context is declared first so that it outlives the store that
  // uses its executor.
  offline::Store store(io.get_executor());
  EXPECT_EQ(why(offline::capture_offline_sale(
                store, {.company = "7", .user = "u1", .body = SALE, .idempotency_key = "k"})),
            offline::SELLING_OFFLINE_OFF);
  // The array body gets the message of the rules although the store is closed, so the body is
  // checked before the guard.
  EXPECT_EQ(why(offline::capture_offline_sale(
                store, {.company = "7", .user = "u1", .body = "[]", .idempotency_key = "k"})),
            offline::CASH_SALE_ONLY);
  EXPECT_EQ(why(offline::capture_offline_cash_movement(
                store, {.company = "7", .user = "u1", .shift_id = "s1", .body = "{}"})),
            offline::SELLING_OFFLINE_OFF);
  // With nowhere to keep a counter or a device, the stamp still succeeds, with number 1 and an
  // empty device id.
  offline::DbResult<offline::OfflineStamp> stamp = offline::stamp(store, "7", "s1");
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->seq, 1);
  EXPECT_EQ(stamp->object["device_id"], "");
  EXPECT_TRUE(
      offline::queue_invoice(
          store, {.company = "7", .user = "u1", .body = "{}", .ref = "r", .seq = 1, .captured_at = "t"})
          .error()
          .not_open);
  // The changed shift is returned even though it could not be cached. The shift passed in has no
  // expected_cents, so it counts from 0 to 5.
  Json shift = offline::record_shift_movement(
      store, "7", Json{{"id", "s1"}},
      {.type = "deposit", .signed_amount = 5, .reason = "", .ref = "r", .created_at = "t"});
  EXPECT_EQ(shift["expected_cents"], 5);
}

TEST(WholeNumbers, ReadOnlyIntegersThatFit) {
  struct Case {
    std::string json;
    int64_t value;
  };
  // 1e2 and 2.0 are whole in value but are parsed as floating point, so they read as 0. So does
  // 9223372036854775808, one more than a signed 64-bit integer can hold, while the smallest such
  // integer is still read exactly.
  for (const Case& c : std::vector<Case>{{"12", 12},
                                         {"-12", -12},
                                         {"9223372036854775807", 9223372036854775807},
                                         {"9223372036854775808", 0},
                                         {"-9223372036854775808", INT64_MIN},
                                         {"1e2", 0},
                                         {"2.0", 0},
                                         {"\"5\"", 0},
                                         {"null", 0},
                                         {"true", 0}}) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(offline::whole_number(Json::parse(R"({"n":)" + c.json + "}"), "n"), c.value);
  }
  EXPECT_EQ(offline::whole_number(Json::parse("{}"), "n"), 0);
  EXPECT_EQ(offline::whole_number(Json::parse("[1]"), "n"), 0);
}

TEST(CashTotal, OnlyExactCashPayments) {
  // 500 + 25 = 525. The method must be lower-case cash, an entry that is not an object is skipped,
  // and the amount 2.5 counts as 0.
  EXPECT_EQ(offline::cash_total(Json::parse(
                R"([{"method":"cash","amount_cents":500},{"method":"card","amount_cents":700},)"
                R"({"method":"CASH","amount_cents":1},"cash",{"method":"cash","amount_cents":2.5},)"
                R"({"method":"cash","amount_cents":25}])")),
            525);
  // A single payment object that is not inside an array counts as no payments at all.
  EXPECT_EQ(offline::cash_total(Json::parse(R"({"method":"cash","amount_cents":5})")), 0);
  // Adding 1 to the largest value would overflow a signed integer, which is undefined behaviour in
  // C++, so the sum has to be limited before the addition.
  EXPECT_EQ(
      offline::cash_total(Json::parse(
          R"([{"method":"cash","amount_cents":9223372036854775807},{"method":"cash","amount_cents":1}])")),
      INT64_MAX)
      << "a sum beyond 64 bits stops at the largest value";
}

}  // namespace
