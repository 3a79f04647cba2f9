#pragma once
// What the fuzz targets share: the input as text, a failed property as a crash the fuzzer keeps,
// and an offline store on a real encrypted file in a temporary folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "offline/store.h"
#include "support/temp_dir.h"

namespace fuzz {

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A property that the code must keep for every input; the fuzzer saves the input that breaks it.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

// A throwaway database need not reach the disk: without this every write waits for it and the
// fuzzer runs a hundred times slower.
inline void without_sync(offline::Database& db) {
  require(static_cast<bool>(db.exec("PRAGMA synchronous = OFF")), "the database takes its settings");
}

struct TempStore {
  TempStore() : store(io.get_executor()) {
    auto db = offline::open_offline_db(dir.path() / "offline.db", std::string(64, 'f'));
    require(static_cast<bool>(db), "the temporary offline.db opens");
    without_sync(*db);
    offline::attach_database(store, std::move(*db));
  }

  test::TempDir dir;
  boost::asio::io_context io;
  offline::Store store;
};

}  // namespace fuzz
