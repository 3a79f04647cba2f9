#pragma once
// The program's own answers: the request language, the message table and the JSON answer builders.
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/http.h"

namespace server {

using Json = nlohmann::json;

enum class Lang { Es, En, Other };

Lang parse_language(std::string_view tag);
Lang request_lang(const http::Request& request);

struct MessagePair {
  std::string_view es;
  std::string_view en;
};
extern const std::array<MessagePair, 21> MESSAGE_PAIRS;

// The text to send: the English pair of a Spanish text for English requests, else the text itself.
std::string localize(Lang lang, std::string_view spanish);

// Content-Type "application/json", Cache-Control "no-store", the value written compactly with
// object members in key order. A status outside 100 to 999 gives an empty 200 answer.
http::Answer json_response(int status, const Json& value);
// {"error": text}; callers translate the text first with localize.
http::Answer error_json(int status, std::string_view text);

// The error answer of a Spanish text in the request's language.
inline http::Answer error_answer(int status, Lang lang, std::string_view spanish) {
  return error_json(status, localize(lang, spanish));
}

}  // namespace server
