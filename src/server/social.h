#pragma once
// Signing in with an identity provider through the system browser: the browser is sent to the
// service's sign-in page and comes back with a one-time code to a small HTTP listener on
// 127.0.0.1; the code and a PKCE verifier are redeemed at the backend for the user's tokens.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/app.h"
#include "server/route_context.h"

namespace server::social {

// How long the flow waits. The program uses these values; tests register shorter ones in the
// state registry.
struct Limits {
  std::chrono::milliseconds wait{std::chrono::seconds(300)};
  // A local connection that sends no request within this time is closed, unanswered.
  std::chrono::milliseconds callback_read{std::chrono::seconds(10)};
  // Its expiry is answered like an unreachable backend.
  std::chrono::milliseconds redeem{std::chrono::seconds(30)};
};

// What a test can watch of the loopback listener; registered in the state registry like Limits.
// The program registers none.
struct ListenerWatch {
  // Connections whose request line has arrived, each counted once.
  std::atomic<size_t> request_lines{0};
};

// Local connections that the loopback listener holds at once.
inline constexpr size_t MAX_CALLBACK_CONNECTIONS = 16;

// POST /api/desktop/social.
boost::asio::awaitable<http::Answer> start(const RouteContext& ctx);

// Empties the pending slot, signalling the flow that waits there, if any.
void cancel_pending(Server& server);

// 32 random bytes, URL-safe base64 without padding (43 characters).
std::string random_token();
// URL-safe base64 without padding of the SHA-256 digest of the verifier.
std::string pkce_challenge(std::string_view verifier);

// What the service's sign-in page is opened with.
struct SignInPage {
  std::string_view web_origin;
  std::string_view provider;
  std::string_view challenge;  // of the verifier
  std::string_view state;
  uint16_t port = 0;  // the listener's
  Lang lang = Lang::Other;
  std::optional<std::string_view> invite;
};

// The service's page in the browser, its query in the order provider, challenge, state, port,
// lang, invite.
std::string sign_in_page_url(const SignInPage& page);

// What the listener sends for the head of one request, and the code when it was the right callback.
struct CallbackReply {
  std::string raw;
  std::optional<std::string> code;
};
CallbackReply callback_reply(std::string_view head, std::string_view expected_state, Lang lang);

// Restores the window "main" from the minimized state and gives it the focus, when it exists.
void focus_main_window(const app::AppHandle& app);

}  // namespace server::social
