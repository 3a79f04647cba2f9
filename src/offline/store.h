#pragma once
// The offline store: the encrypted database (absent when it could not be opened), the companies
// used recently, the synchronisation lock and the online flag.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/async.h"
#include "common/locked.h"

namespace offline {

class Database;

struct Store {
  explicit Store(asio::any_io_executor executor);
  ~Store();

  common::Locked<std::unique_ptr<Database>> db;
  // company id -> unix seconds of its last recorded use
  common::Locked<std::map<std::string, int64_t>> company_seen;
  common::AsyncMutex sync_lock;
  std::atomic<bool> online{true};
};

}  // namespace offline
