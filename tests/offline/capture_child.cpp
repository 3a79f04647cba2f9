// A process that captures offline sales and cash movements into a real database file until it is
// killed, writing one line "ref key" to standard output after each capture that was answered. The
// crash test kills it at random moments and then checks the file.
//
// The captures take turns: a cash sale, a card sale, a cash sale of two units, a cash deposit; each
// sale sells the stock-tracking item "i1".
//
//   offline_capture_child DB_PATH KEY_HEX COMPANY
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <boost/asio/io_context.hpp>

#include "offline/selling.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: offline_capture_child DB_PATH KEY_HEX COMPANY\n");
    return 2;
  }
  const std::string company = argv[3];
  auto db = offline::open_offline_db(argv[1], argv[2]);
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().text().c_str());
    return 1;
  }
  boost::asio::io_context io;
  offline::Store store(io.get_executor());
  offline::attach_database(store, std::move(*db));

  const std::string sales[] = {
      R"({"expected_total_cents":1500,"lines":[{"item_id":"i1","quantity_milli":1000}],)"
      R"("payments":[{"amount_cents":1500,"method":"cash"}]})",
      R"({"expected_total_cents":1500,"lines":[{"item_id":"i1","quantity_milli":1000}],)"
      R"("payments":[{"amount_cents":1500,"method":"card"}]})",
      R"({"expected_total_cents":3000,"lines":[{"item_id":"i1","quantity_milli":2000}],)"
      R"("payments":[{"amount_cents":1000,"method":"card"},{"amount_cents":2000,"method":"cash"}]})",
  };
  const std::string deposit = R"({"amount_cents":300,"reason":"cambio","type":"deposit"})";
  const std::string prefix = "child-" + std::to_string(getpid()) + "-";
  // Bounded in count and in time, should nobody kill it.
  const auto stop_at = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int n = 0; n < 1000000 && std::chrono::steady_clock::now() < stop_at; ++n) {
    const std::string key = prefix + std::to_string(n);
    const bool is_deposit = n % 4 == 3;
    offline::Captured<offline::Json> answer =
        is_deposit
            ? offline::capture_offline_cash_movement(
                  store, {.company = company, .user = "u1", .shift_id = "s1", .body = deposit})
            : offline::capture_offline_sale(
                  store, {.company = company, .user = "u1", .body = sales[n % 4], .idempotency_key = key});
    if (!answer) {
      std::fprintf(stderr, "refused: %.*s\n", static_cast<int>(answer.error().message.size()),
                   answer.error().message.data());
      return 1;
    }
    // A sale answers its reference; a movement answers the drawer, whose last entry is the movement.
    const offline::Json& ref =
        is_deposit ? (*answer)["movements"].back()["id"] : (*answer)["provisional"]["ref"];
    // One write per line: a line in the pipe is a capture that was answered.
    const std::string line = ref.get<std::string>() + " " + key + "\n";
    if (write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  }
  return 0;
}
