#pragma once
// An offline store on a real encrypted file in a fresh temporary folder, removed at the end.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>

#include "offline/store.h"

namespace bench {

inline const std::string BENCH_KEY(64, 'b');

// A step of a fixture's set-up: when it fails, the benchmark would measure something else.
template <class R>
void must(const R& result) {
  if (!result) throw std::runtime_error(result.error().text());
}

struct TempFolder {
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ventaro-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Opens "offline.db" in the folder into the store.
  void open_into(offline::Store& store) const {
    auto db = offline::open_offline_db(dir / "offline.db", BENCH_KEY);
    if (!db) throw std::runtime_error(db.error().text());
    offline::attach_database(store, std::move(*db));
  }

  std::filesystem::path dir;
};

struct TempStore {
  TempStore() : store(io.get_executor()) { folder.open_into(store); }
  ~TempStore() { store.db.lock()->reset(); }
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  TempFolder folder;  // first: removed last
  boost::asio::io_context io;
  offline::Store store;
};

}  // namespace bench
