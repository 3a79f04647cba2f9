// The readers of session tokens: the user in an access token's payload, the backend's token
// answer and the stored session record, whose written form must read back as the same tokens.
#include "common/percent.h"
#include "fuzz_support.h"
#include "server/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::text(data, size);

  if (std::optional<std::string> user = server::user_id_from_token(input)) {
    fuzz::require(input.find('.') != std::string_view::npos, "a user comes from a token with a payload");
    fuzz::require(common::is_valid_utf8(*user), "the user is UTF-8 text");
  }

  if (std::optional<server::TokenPair> pair = server::TokenPair::from_text(input)) {
    server::Tokens tokens = server::Tokens::from_pair(*pair, server::Persistence::Stored);
    fuzz::require(server::parse_stored_form(server::stored_form(tokens)) == tokens,
                  "tokens read from an answer survive their stored form");
  }

  if (std::optional<server::Tokens> stored = server::parse_stored_form(input)) {
    fuzz::require(server::parse_stored_form(server::stored_form(*stored)) == *stored,
                  "a stored session reads back as itself");
  }
  return 0;
}
