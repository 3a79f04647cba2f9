#include "offline/selling.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "common/crypto.h"
#include "offline/cache.h"
#include "offline/outbox.h"
#include "offline/reads.h"

namespace offline {

namespace {

// A capture holds the db mutex from its replay lookup to its last write, so that two captures
// never interleave: a repeated Idempotency-Key finds the first capture's row, and two captures
// never read the same cached drawer and each write back only their own movement. The steps below
// take the connection that the capture holds, or nullptr when no database is open.
using Conn = Database*;

constexpr std::array<std::string_view, 7> REFUSED_SALE_KEYS = {
    "credit", "quote_id", "order_id", "tab_id", "appointment_id", "pickup", "export_data"};
constexpr std::array<std::string_view, 3> REFUSED_LINE_KEYS = {"purchase_line_id", "tab_line_id",
                                                               "charge_id"};
// Methods are compared exactly. All three may be captured, but cash alone changes the drawer.
constexpr std::array<std::string_view, 3> PAYMENT_METHODS = {"cash", "card", "transfer"};

constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t MIN = std::numeric_limits<int64_t>::min();

// Sums that would leave 64 bits stop at the nearest end instead of wrapping.
int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum overflows only when both operands have the same sign, so the sign of b names the end:
  // MAX plus 1 stays at MAX, MIN plus -1 stays at MIN.
  return b > 0 ? MAX : MIN;
}
int64_t saturating_negate(int64_t a) {
  // The negation of MIN does not fit into 64 bits and would be undefined behaviour, so it becomes
  // MAX.
  return a == MIN ? MAX : -a;
}

tl::unexpected<Refusal> refuse(std::string_view message) {
  return tl::unexpected(Refusal{message});
}

std::string company_key(std::string_view prefix, std::string_view company) {
  return std::string(prefix) + std::string(company);
}

// guard reads the shift under this key and record_movement writes it back there. A GET of the same
// path is looked up under it too, so it shows the captured movements.
std::string current_shift_key(std::string_view company) {
  return "companies/" + std::string(company) + "/cash-shifts/current";
}

// The body as a JSON object, with nothing but white space around it.
std::optional<Json> object_body(std::string_view body) {
  std::optional<Json> value = parse_json(body);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

// Presence is what counts: false, 0 and an empty string are non-null as well.
bool has_non_null(const Json& object, std::string_view member) {
  auto found = object.find(member);
  return found != object.end() && !found->is_null();
}

std::optional<std::string> text_member(const Json& object, std::string_view member) {
  auto found = object.find(member);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Just the JSON value true passes, not 1 or the text "true".
bool is_true(const Json& object, std::string_view member) {
  auto found = object.find(member);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// A non-empty array member, or none.
const Json* non_empty_array(const Json& object, std::string_view member) {
  auto found = object.find(member);
  if (found == object.end() || !found->is_array() || found->empty()) return nullptr;
  // The pointer leads into the caller's object and holds as long as that object is not changed.
  return &*found;
}

bool follows_cash_sale_rules(const Json& sale) {
  for (std::string_view key : REFUSED_SALE_KEYS) {
    if (has_non_null(sale, key)) return false;
  }
  const Json* payments = non_empty_array(sale, "payments");
  if (payments == nullptr) return false;
  for (const Json& payment : *payments) {
    if (!payment.is_object()) return false;
    std::optional<std::string> method = text_member(payment, "method");
    if (!method ||
        std::find(PAYMENT_METHODS.begin(), PAYMENT_METHODS.end(), *method) == PAYMENT_METHODS.end()) {
      return false;
    }
  }
  const Json* lines = non_empty_array(sale, "lines");
  if (lines == nullptr) return false;
  for (const Json& line : *lines) {
    if (!line.is_object()) continue;
    for (std::string_view key : REFUSED_LINE_KEYS) {
      if (has_non_null(line, key)) return false;
    }
  }
  return true;
}

std::optional<Json> cached(Conn db, std::string_view url) {
  // Without an open database each lookup finds nothing. guard then refuses at its settings check,
  // so it needs no branch of its own for this case.
  if (db == nullptr) return std::nullopt;
  std::optional<std::string> body = cache_get(*db, url);
  if (!body) return std::nullopt;
  return parse_json(*body);
}

std::optional<std::string> kv(Conn db, std::string_view key) {
  if (db == nullptr) return std::nullopt;
  return kv_get(*db, key);
}

// The guard's first two steps: offline selling turned on, and a catalogue pulled within a day.
std::optional<Refusal> refusal_before_shift(Conn db, std::string_view company) {
  std::optional<Json> settings = cached(db, "companies/" + std::string(company) + "/settings");
  if (!settings || !settings->is_object() || !is_true(*settings, "offline_sales_enabled")) {
    return Refusal{SELLING_OFFLINE_OFF};
  }
  const std::optional<std::string> synced_text = kv(db, company_key("synced:", company));
  const int64_t synced = synced_text ? parse_int64(*synced_text).value_or(0) : 0;
  // now - synced > max age, written so that no value of the entry can overflow
  if (synced < unix_now() - CATALOGUE_MAX_AGE) return Refusal{CATALOGUE_TOO_OLD};
  return std::nullopt;
}

// The cached shift, when it is an object with a text "id".
Captured<Json> open_shift(std::optional<Json> shift) {
  if (!shift || !shift->is_object() || !text_member(*shift, "id")) return refuse(NO_OPEN_REGISTER);
  return std::move(*shift);
}

Captured<Json> guard(Conn db, std::string_view company) {
  if (std::optional<Refusal> refused = refusal_before_shift(db, company)) return tl::unexpected(*refused);
  return open_shift(cached(db, current_shift_key(company)));
}

// The open shift of a sale: its id, and its value unless the cache row holds the drawer that this
// store wrote last, which then stands for it.
struct SaleShift {
  std::string id;
  std::optional<Json> value;
};

Captured<SaleShift> guard_sale(Conn db, const std::optional<WrittenShift>& drawer, std::string_view company) {
  if (std::optional<Refusal> refused = refusal_before_shift(db, company)) return tl::unexpected(*refused);
  const std::string url = current_shift_key(company);
  const std::optional<std::string> text = db != nullptr ? cache_get(*db, url) : std::nullopt;
  if (text && drawer && drawer->url == url && drawer->text == *text)
    return SaleShift{drawer->id, std::nullopt};
  VENTARO_TRY_ASSIGN(Json shift, open_shift(text ? parse_json(*text) : std::nullopt));
  std::string id = shift["id"].get<std::string>();
  return SaleShift{std::move(id), std::move(shift)};
}

// A number or a device that is not stored would not be the next capture's: it would get the same
// number again, or another device. So a failed write fails the stamp.
DbResult<OfflineStamp> make_stamp(Conn db, std::string_view company, std::string_view shift_id) {
  OfflineStamp stamp;
  stamp.ref = common::uuid_v4();
  stamp.seq = 1;
  if (db != nullptr) {
    const std::string key = company_key("seq:", company);
    const std::optional<std::string> last = kv_get(*db, key);
    stamp.seq = saturating_add(last ? parse_int64(*last).value_or(0) : 0, 1);
    VENTARO_TRY(kv_set(*db, key, std::to_string(stamp.seq)));
  }
  stamp.captured_at = utc_now_text();
  const std::optional<std::string> synced_at = kv(db, company_key("synced_at:", company));
  std::string device;
  if (db != nullptr) {
    if (std::optional<std::string> known = kv_get(*db, "device")) {
      device = std::move(*known);
    } else {
      device = common::uuid_v4();
      VENTARO_TRY(kv_set(*db, "device", device));
    }
  }
  stamp.object = Json::object();
  stamp.object["captured_at"] = stamp.captured_at;
  stamp.object["device_id"] = device;
  stamp.object["ref"] = stamp.ref;
  stamp.object["seq"] = stamp.seq;
  stamp.object["shift_id"] = std::string(shift_id);
  if (synced_at) stamp.object["catalog_synced_at"] = *synced_at;
  return stamp;
}

DbResult<void> save_item_to(Conn db, std::string_view company, const Json& item) {
  if (db == nullptr) return {};
  return upsert_items(*db, company, std::span<const Json>(&item, 1));
}

// The sale's lines with their prices completed from the local items, lowering the local stock of
// the items that track it.
void complete_lines(Conn db, std::string_view company, Json& sale) {
  Json completed = Json::array();
  for (Json line : sale["lines"]) {
    std::optional<Json> item;
    if (line.is_object()) {
      if (std::optional<std::string> item_id = text_member(line, "item_id"); item_id && db != nullptr) {
        item = item_by_id(*db, company, *item_id);
      }
      if (!has_non_null(line, "unit_price_cents") && item && item->is_object()) {
        if (auto price = item->find("price_cents"); price != item->end()) line["unit_price_cents"] = *price;
      }
    }
    if (item && item->is_object() && is_true(*item, "tracks_inventory")) {
      // Stock never refuses a sale: it may go below zero, and a change that cannot be written is lost.
      (*item)["on_hand_milli"] = saturating_add(whole_number(*item, "on_hand_milli"),
                                                saturating_negate(whole_number(line, "quantity_milli")));
      (void)save_item_to(db, company, *item);
    }
    completed.push_back(std::move(line));
  }
  sale["lines"] = std::move(completed);
}

Json movement_entry(const ShiftMovement& movement) {
  Json entry = Json::object();
  entry["amount_cents"] = movement.signed_amount;
  entry["created_at"] = std::string(movement.created_at);
  entry["created_by"] = nullptr;
  entry["id"] = std::string(movement.ref);
  entry["reason"] = std::string(movement.reason);
  entry["reference_id"] = nullptr;
  entry["reference_type"] = movement.type == "sale" ? "invoice" : "";
  entry["type"] = std::string(movement.type);
  entry["void_reason"] = "";
  entry["voided_at"] = nullptr;
  return entry;
}

// Changes the shift, writes it to the cache and keeps it as the drawer written last.
Json record_movement(Conn db, std::optional<WrittenShift>* drawer, std::string_view company, Json shift,
                     const ShiftMovement& movement) {
  if (!shift.is_object()) shift = Json::object();
  const int64_t expected = saturating_add(whole_number(shift, "expected_cents"), movement.signed_amount);
  shift["expected_cents"] = expected;
  Json entry = movement_entry(movement);
  if (auto movements = shift.find("movements"); movements != shift.end() && movements->is_array()) {
    movements->push_back(std::move(entry));
  } else {
    shift["movements"] = Json::array({std::move(entry)});
  }
  if (db != nullptr) {
    const std::string url = current_shift_key(company);
    std::string text = compact(shift);
    // The cached drawer is a copy that the next pass refreshes: a failed write leaves it as it was,
    // and the drawer kept then differs from the cache row, so no sale takes it for that row.
    (void)cache_response(*db, url, company, text);
    if (drawer != nullptr) {
      const std::optional<std::string> id = text_member(shift, "id");
      *drawer =
          id ? written_shift({.url = url, .text = std::move(text), .id = *id, .expected_cents = expected})
             : std::nullopt;
    }
  }
  return shift;
}

// The sale's cash into the drawer. When the cache row is the drawer written last, its text is
// changed in place: the same text that changing the parsed shift and writing it would give.
void record_sale_cash(Conn db, std::optional<WrittenShift>& drawer, std::string_view company, SaleShift shift,
                      const ShiftMovement& sale) {
  if (shift.value) {
    record_movement(db, &drawer, company, std::move(*shift.value), sale);
    return;
  }
  const int64_t expected = saturating_add(drawer->expected_cents, sale.signed_amount);
  std::string text = with_movement(drawer->text, drawer->layout, expected, compact(movement_entry(sale)));
  (void)cache_response(*db, drawer->url, company, text);  // as in record_movement
  drawer = written_shift(
      {.url = drawer->url, .text = std::move(text), .id = drawer->id, .expected_cents = expected});
}

DbResult<int64_t> queue_invoice_to(Database& db, const InvoiceToQueue& invoice) {
  return insert_outbox(db, {.company = invoice.company,
                            .user_id = invoice.user,
                            .kind = "invoice",
                            .path = "companies/" + std::string(invoice.company) + "/invoices",
                            .body = invoice.body,
                            .ref = invoice.ref,
                            .seq = invoice.seq,
                            .captured_at = invoice.captured_at,
                            .total_cents = invoice.total_cents,
                            .idempotency_key = invoice.idempotency_key});
}

std::string ticket(int64_t seq) {
  return "P-" + std::to_string(seq);
}

}  // namespace

int64_t whole_number(const Json& object, std::string_view member) {
  if (!object.is_object()) return 0;
  auto value = object.find(member);
  if (value == object.end()) return 0;
  // Unsigned numbers are tested first because the integer test accepts them too. A value above MAX
  // would turn negative in the cast, so it counts as 0.
  if (value->is_number_unsigned()) {
    auto number = value->get<uint64_t>();
    return number <= static_cast<uint64_t>(MAX) ? static_cast<int64_t>(number) : 0;
  }
  // Numbers stored as floating point are not rounded: 5.0 counts as 0, just as text does.
  if (value->is_number_integer()) return value->get<int64_t>();
  return 0;
}

// The lock ends with this call, so the result can be outdated when the caller acts on it. The
// captures run guard under their own lock instead.
Captured<Json> check_offline_selling(Store& store, std::string_view company) {
  auto held = store.db.lock();
  return guard(held->get(), company);
}

DbResult<OfflineStamp> stamp(Store& store, std::string_view company, std::string_view shift_id) {
  auto held = store.db.lock();
  return make_stamp(held->get(), company, shift_id);
}

Captured<Json> capture_offline_sale(Store& store, const SalePost& post) {
  auto held = store.db.lock();
  Conn db = held->get();

  // A repeat of a captured sale gets the first answer, even when its body is not JSON.
  if (!post.idempotency_key.empty() && db != nullptr) {
    std::vector<OutboxRow> rows =
        query_outbox(*db, select_outbox(" WHERE company = ?1 AND idempotency_key = ?2"),
                     {post.company, post.idempotency_key});
    if (!rows.empty())
      return provisional_answer(rows.front().ref, rows.front().seq, rows.front().captured_at);
  }

  std::optional<Json> sale = object_body(post.body);
  if (!sale || !follows_cash_sale_rules(*sale)) return refuse(CASH_SALE_ONLY);
  VENTARO_TRY_ASSIGN(SaleShift shift, guard_sale(db, store.last_drawer, post.company));
  const std::string shift_id = shift.id;
  // The guard read the cache, so the database is open from here on.

  // One commit for everything the sale writes: a capture cut short by a crash leaves all of it or
  // none of it. The number and the stock change stay consumed when the row cannot be written.
  Captured<Json> answer = refuse(NO_OPEN_REGISTER);
  const DbResult<void> committed = in_transaction(*db, [&] {
    complete_lines(db, post.company, *sale);
    DbResult<OfflineStamp> stamped = make_stamp(db, post.company, shift_id);
    if (!stamped) return;
    (*sale)["offline"] = stamped->object;
    const int64_t total_cents = whole_number(*sale, "expected_total_cents");
    const int64_t cash = cash_total((*sale)["payments"]);
    if (!db->transaction_open() || !queue_invoice_to(*db, {.company = post.company,
                                                           .user = post.user,
                                                           .body = compact(*sale),
                                                           .ref = stamped->ref,
                                                           .seq = stamped->seq,
                                                           .captured_at = stamped->captured_at,
                                                           .total_cents = total_cents,
                                                           .idempotency_key = post.idempotency_key})) {
      return;
    }
    if (cash > 0) {
      record_sale_cash(db, store.last_drawer, post.company, std::move(shift),
                       {.type = "sale",
                        .signed_amount = cash,
                        .reason = "Ticket " + ticket(stamped->seq),
                        .ref = stamped->ref,
                        .created_at = stamped->captured_at});
    }
    answer = provisional_answer(stamped->ref, stamped->seq, stamped->captured_at);
  });
  if (!committed) return refuse(NO_OPEN_REGISTER);
  return answer;
}

Captured<Json> capture_offline_cash_movement(Store& store, const MovementPost& post) {
  auto held = store.db.lock();
  Conn db = held->get();

  std::optional<Json> movement = object_body(post.body);
  if (!movement) return refuse(CASH_SALE_ONLY);
  VENTARO_TRY_ASSIGN(Json shift, guard(db, post.company));
  if (shift["id"].get<std::string>() != post.shift_id) return refuse(NO_OPEN_REGISTER);

  const int64_t amount = whole_number(*movement, "amount_cents");
  const std::string type = text_member(*movement, "type").value_or("withdrawal");
  const std::string reason = text_member(*movement, "reason").value_or("");
  const std::string path =
      "companies/" + std::string(post.company) + "/cash-shifts/" + std::string(post.shift_id) + "/movements";
  const int64_t signed_amount = type == "withdrawal" ? saturating_negate(amount) : amount;

  // The number, the queued row and the drawer commit together.
  Captured<Json> answer = refuse(NO_OPEN_REGISTER);
  const DbResult<void> committed = in_transaction(*db, [&] {
    DbResult<OfflineStamp> stamped = make_stamp(db, post.company, post.shift_id);
    if (!stamped) return;
    (*movement)["offline"] = stamped->object;
    if (!db->transaction_open() || !insert_outbox(*db, {.company = post.company,
                                                        .user_id = post.user,
                                                        .kind = "cash_movement",
                                                        .path = path,
                                                        .body = compact(*movement),
                                                        .ref = stamped->ref,
                                                        .seq = stamped->seq,
                                                        .captured_at = stamped->captured_at,
                                                        .total_cents = amount})) {
      return;
    }
    answer = record_movement(db, &store.last_drawer, post.company, std::move(shift),
                             {.type = type,
                              .signed_amount = signed_amount,
                              .reason = reason,
                              .ref = stamped->ref,
                              .created_at = stamped->captured_at});
  });
  if (!committed) return refuse(NO_OPEN_REGISTER);
  return answer;
}

http::Answer refusal_answer(server::Lang lang, std::string_view spanish) {
  return server::error_answer(503, lang, spanish);
}

DbResult<int64_t> insert_outbox(Database& db, const NewOutboxRow& row) {
  const bool inserted = db.run(
      "INSERT INTO outbox (company, user_id, kind, path, body, ref, seq, captured_at, total_cents, "
      "idempotency_key, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
      {row.company, row.user_id, row.kind, row.path, row.body, row.ref, row.seq, row.captured_at,
       row.total_cents, row.idempotency_key, unix_now()});
  if (!inserted) return tl::unexpected(db.last_error());
  return db.last_insert_id();
}

common::Result<int64_t, QueueError> queue_invoice(Store& store, const InvoiceToQueue& invoice) {
  auto held = store.db.lock();
  if (!*held) return tl::unexpected(QueueError{true, {}});
  DbResult<int64_t> id = queue_invoice_to(**held, invoice);
  if (!id) return tl::unexpected(QueueError{false, id.error()});
  return *id;
}

Json record_shift_movement(Store& store, std::string_view company, Json shift,
                           const ShiftMovement& movement) {
  auto held = store.db.lock();
  return record_movement(held->get(), &store.last_drawer, company, std::move(shift), movement);
}

int64_t cash_total(const Json& payments) {
  int64_t cash = 0;
  if (!payments.is_array()) return cash;
  for (const Json& payment : payments) {
    // A missing method compares unequal to "cash", so such a payment is passed over, as is one
    // that is not an object.
    if (payment.is_object() && text_member(payment, "method") == "cash") {
      cash = saturating_add(cash, whole_number(payment, "amount_cents"));
    }
  }
  return cash;
}

DbResult<void> save_item(Store& store, std::string_view company, const Json& item) {
  auto held = store.db.lock();
  return save_item_to(held->get(), company, item);
}

// Number 42 gives the ticket "P-42". A first capture and its repeat both go through here with the
// same stored values, so their answers are equal.
Json provisional_answer(std::string_view ref, int64_t seq, std::string_view captured_at) {
  Json provisional = Json::object();
  provisional["captured_at"] = std::string(captured_at);
  provisional["ref"] = std::string(ref);
  provisional["ticket"] = ticket(seq);
  return Json{{"provisional", std::move(provisional)}};
}

}  // namespace offline
