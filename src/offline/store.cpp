#include "offline/store.h"

#include "offline/database.h"

namespace offline {

Store::Store(asio::any_io_executor executor) : sync_lock(std::move(executor)) {}
Store::~Store() = default;

}  // namespace offline
