#pragma once
// A real offline store on an encrypted file in a temporary folder, and small ways to fill it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "offline/store.h"
#include "support/temp_dir.h"

namespace offline_test {

inline const std::string KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture() : store(io.get_executor()) {}

  std::filesystem::path db_path() const { return dir.path() / "offline.db"; }

  void open() {
    auto db = offline::open_offline_db(db_path(), KEY);
    ASSERT_TRUE(db) << db.error().text();
    offline::attach_database(store, std::move(*db));
  }

  offline::Database& db() { return **store.db.lock(); }

  // A statement of the test itself (the store's own statements are what is tested).
  void sql(const std::string& text, const std::vector<offline::Param>& params = {}) {
    ASSERT_TRUE(db().run(text, params)) << text << ": " << db().last_error().text();
  }

  int64_t count(const std::string& text, const std::vector<offline::Param>& params = {}) {
    auto statement = db().query(text, params);
    if (!statement || statement->step() != offline::Statement::Step::Row) return -1;
    return statement->integer(0);
  }

  // One outbox row; the other columns take their defaults. Gives its id.
  int64_t outbox_row(const std::string& user, const std::string& status, const std::string& company = "7",
                     const std::string& ref = {}) {
    static int next = 0;
    std::string reference = ref.empty() ? "ref-" + std::to_string(++next) : ref;
    sql("INSERT INTO outbox (company, user_id, kind, path, body, ref, seq, captured_at, status, total_cents, "
        "idempotency_key, created_at) VALUES (?1, ?2, 'invoice', ?3, '{}', ?4, 1, '2026-01-31T09:05:07Z', "
        "?5, 100, "
        "'key', 0)",
        {company, user, "companies/" + company + "/invoices", reference, status});
    return db().last_insert_id();
  }

  test::TempDir dir;
  boost::asio::io_context io;
  offline::Store store;
};

}  // namespace offline_test
