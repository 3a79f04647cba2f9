#include "offline/json.h"

#include "common/json.h"

namespace offline {

std::optional<Json> parse_json(std::string_view text) {
  return common::parse_json(text);
}

std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace offline
