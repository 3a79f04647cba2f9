#pragma once
// Selling and moving cash while the backend cannot be reached: the selling guard, the capture
// stamp, the queued outbox row and the cash recorded in the cached drawer.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/http.h"
#include "common/result.h"
#include "offline/store.h"
#include "server/answers.h"

namespace offline {

// Why an offline capture was refused: one of the four Spanish texts of the message table.
struct Refusal {
  std::string_view message;
};
template <class T>
using Captured = common::Result<T, Refusal>;

inline constexpr std::string_view CASH_SALE_ONLY =
    "Sin conexión solo se vende de contado: efectivo, tarjeta o transferencia.";
inline constexpr std::string_view SELLING_OFFLINE_OFF =
    "Vender sin conexión no está activado para esta empresa. Pídeselo al dueño.";
inline constexpr std::string_view CATALOGUE_TOO_OLD =
    "Sin conexión desde hace más de 24 horas: conéctate para seguir vendiendo.";
inline constexpr std::string_view NO_OPEN_REGISTER =
    "Abre la caja con conexión para poder vender sin internet.";

// How long after the last complete catalogue pull a company may sell offline.
inline constexpr int64_t CATALOGUE_MAX_AGE = 86400;

// The capture stamp, placed under "offline" in every queued body.
struct OfflineStamp {
  Json object;  // ref, seq, captured_at, shift_id, device_id and, once pulled, catalog_synced_at
  std::string ref;
  int64_t seq = 0;
  std::string captured_at;
};

// A JSON member as a signed 64-bit integer: an integer that fits is taken as it is; anything else
// (too large, a fraction or exponent, not a number, missing) counts as 0.
int64_t whole_number(const Json& object, std::string_view member);

// The cached open cash shift of the company, or why offline selling is refused.
Captured<Json> check_offline_selling(Store& store, std::string_view company);

// The company's next provisional number (read and written under one hold of the db mutex), a new
// reference and the installation's device identifier (made once); an error when either could not
// be stored.
DbResult<OfflineStamp> stamp(Store& store, std::string_view company, std::string_view shift_id);

// A sale posted under "companies/{company}/invoices"; the views are read during the call only.
struct SalePost {
  std::string_view company;
  std::string_view user;
  std::string_view body;
  std::string_view idempotency_key;  // the web client's, or empty
};
// A cash movement posted under "companies/{company}/cash-shifts/{shift_id}/movements".
struct MovementPost {
  std::string_view company;
  std::string_view user;
  std::string_view shift_id;
  std::string_view body;
};

// The provisional answer of a sale: {"provisional": {captured_at, ref, ticket "P-" seq}}.
Captured<Json> capture_offline_sale(Store& store, const SalePost& post);
// The updated cash shift.
Captured<Json> capture_offline_cash_movement(Store& store, const MovementPost& post);

// 503 {"error": the message in the request's language}.
http::Answer refusal_answer(server::Lang lang, std::string_view spanish);

// The columns of a new outbox row, named so that no two are swapped unseen; the views are read during
// the call only.
struct NewOutboxRow {
  std::string_view company;
  std::string_view user_id;
  std::string_view kind;  // "invoice" or "cash_movement"
  std::string_view path;
  std::string_view body;
  std::string_view ref;
  int64_t seq = 0;
  std::string_view captured_at;
  int64_t total_cents = 0;
  std::string_view idempotency_key;  // or empty
};

// Inserts one pending outbox row and gives its id; called with the db mutex held.
DbResult<int64_t> insert_outbox(Database& db, const NewOutboxRow& row);

struct QueueError {
  bool not_open = false;
  DbError error;  // when the database was open
};
// A sale to queue: the outbox row without the kind and the path, which follow from it.
struct InvoiceToQueue {
  std::string_view company;
  std::string_view user;
  std::string_view body;
  std::string_view ref;
  int64_t seq = 0;
  std::string_view captured_at;
  int64_t total_cents = 0;
  std::string_view idempotency_key;  // or empty
};

// Queues a sale under "companies/{company}/invoices".
common::Result<int64_t, QueueError> queue_invoice(Store& store, const InvoiceToQueue& invoice);

// One entry of a cash shift's movements; the views are read during the call only.
struct ShiftMovement {
  std::string_view type;      // "sale", or the web client's type such as "withdrawal"
  int64_t signed_amount = 0;  // in cents, negative when cash leaves the drawer
  std::string_view reason;
  std::string_view ref;
  std::string_view created_at;
};

// Adds the signed amount to the shift's expected cash, appends the movement entry and writes the
// shift back to the cache; gives the changed shift.
Json record_shift_movement(Store& store, std::string_view company, Json shift, const ShiftMovement& movement);

// The cents paid in cash: payments whose "method" is exactly "cash".
int64_t cash_total(const Json& payments);

// Upserts one item of the local catalogue; nothing to do when no database is open.
DbResult<void> save_item(Store& store, std::string_view company, const Json& item);

Json provisional_answer(std::string_view ref, int64_t seq, std::string_view captured_at);

}  // namespace offline
