#pragma once
// A shop's outbox after months of selling: rows are never deleted, so nearly all of them were sent
// long ago. For the measures whose cost must not grow with that history.
#include <stdexcept>
#include <string>

#include "offline/database.h"

namespace bench {

inline constexpr int HISTORY_ROWS = 100000;

// Fills the outbox of company "7" with `rows` sales of about 1 KB each, nearly all issued with the
// backend's answer: 1 in 10,000 still pending, 1 in 10,000 held and 1 in 10,000 failed (a status
// count reads each row of the status it counts, about 0.15 us a row); 1 in 10 of another user;
// each under the web client's key, but 1 in 20 without one.
inline void fill_outbox_history(offline::Database& db, int rows) {
  const std::string lines =
      R"("lines":[{"item_id":"i1","name":"Pan de agua","quantity_milli":2000,"unit_price_cents":1500},)"
      R"({"item_id":"i2","name":"Leche entera 1 L","quantity_milli":1000,"unit_price_cents":9500}],)"
      R"("payments":[{"amount_cents":12500,"method":"cash"}],"expected_total_cents":12500,)";
  const std::string note = R"("note":")" + std::string(640, 'n') + R"(",)";
  offline::DbResult<void> committed = offline::in_transaction(db, [&] {
    auto insert = db.prepare(
        "INSERT INTO outbox (company, user_id, kind, path, body, ref, seq, captured_at, status, "
        "attempts, answer, total_cents, idempotency_key, created_at) "
        "VALUES ('7', ?1, 'invoice', 'companies/7/invoices', ?2, ?3, ?4, '2026-01-31T09:05:07Z', ?5, 1, "
        "?6, 12500, ?7, 1769850307)");
    if (!insert) throw std::runtime_error(insert.error().text());
    for (int i = 0; i < rows; ++i) {
      const std::string ref = "history-" + std::to_string(i);
      const std::string body =
          "{" + lines + note + R"("offline":{"ref":")" + ref + R"(","seq":)" + std::to_string(i + 1) + "}}";
      const std::string status = i % 10000 == 9999 ? "pending"
                                 : i % 10000 == 1  ? "held"
                                 : i % 10000 == 2  ? "failed"
                                                   : "issued";
      const std::string answer = status != "issued" ? ""
                                                    : R"({"id":"inv-)" + std::to_string(i) +
                                                          R"(","number":"B0200000001","status":"issued"})";
      const std::string key = i % 20 == 0 ? "" : "web-" + std::to_string(i);
      if (!insert->bind_all({i % 10 == 0 ? "u2" : "u1", body, ref, int64_t{i + 1}, status, answer, key}) ||
          insert->step() != offline::Statement::Step::Done) {
        throw std::runtime_error(db.last_error().text());
      }
      insert->reset();
    }
  });
  if (!committed) throw std::runtime_error(committed.error().text());
}

}  // namespace bench
