// The loopback listener of social sign-in, given the head of whatever a local process sends: only
// "GET /callback" with this flow's state and a code yields a code, and every reply is one whole
// HTTP answer that closes the connection.
#include "common/percent.h"
#include "fuzz_support.h"
#include "server/social.h"

namespace {

constexpr std::string_view STATE = "Zm9vYmFyYmF6cXV4cXV1eHF1dXhxdXV4cXV1eHF1dXg";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view head = fuzz::text(data, size);
  for (server::Lang lang : {server::Lang::Es, server::Lang::En}) {
    server::social::CallbackReply reply = server::social::callback_reply(head, STATE, lang);
    fuzz::require(reply.raw.starts_with("HTTP/1.1 "), "the reply is an HTTP answer");
    fuzz::require(reply.raw.find("\r\nConnection: close\r\n") != std::string::npos, "the reply closes");
    const size_t end = reply.raw.find("\r\n\r\n");
    fuzz::require(end != std::string::npos, "the reply's head ends");
    fuzz::require(reply.raw.find("\r\nContent-Length: " + std::to_string(reply.raw.size() - end - 4) +
                                 "\r\n") != std::string::npos,
                  "the length names the body");
    if (reply.code) {
      fuzz::require(reply.raw.starts_with("HTTP/1.1 200 "), "a code comes with the done page");
      fuzz::require(head.find("/callback") != std::string_view::npos, "a code comes from the callback path");
      fuzz::require(head.find_first_not_of(" \t\r\n\f\v") == head.find("GET"), "a code comes from a GET");
      fuzz::require(common::percent_decode(head).find(STATE) != std::string::npos,
                    "a code comes with the flow's state");
      fuzz::require(!reply.code->empty() && reply.code->size() <= 100, "the code is short text");
    } else {
      fuzz::require(!reply.raw.starts_with("HTTP/1.1 200 "), "the done page only with a code");
    }
  }
  return 0;
}
