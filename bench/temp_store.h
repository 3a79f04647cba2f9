#pragma once
// An offline store on a real encrypted file in a fresh temporary folder, removed at the end.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>

#include "offline/store.h"

namespace bench {

struct TempStore {
  TempStore() : store(io.get_executor()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ventaro-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    auto db = offline::open_offline_db(dir / "offline.db", std::string(64, 'b'));
    if (!db) throw std::runtime_error(db.error().text());
    offline::attach_database(store, std::move(*db));
  }
  ~TempStore() {
    store.db.lock()->reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  std::filesystem::path dir;
  boost::asio::io_context io;
  offline::Store store;
};

}  // namespace bench
