#pragma once
// Keeping the offline store in step with the backend: the authenticated synchronisation request,
// the outbox send, and the background loop with its passes, cache refresh and catalogue pull.
//
// Locks: a pass holds the store's sync_lock (only ever tried) for its whole length; a flush holds
// the store's flush_lock while it sends, so that one row is never on the wire twice at once. The
// db mutex is taken only for each group of statements, never across a request.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "offline/sync_rules.h"

namespace server {
struct Server;
}

namespace offline::sync {

// One synchronisation call: the method, a backend path with a leading "/", and optionally a JSON
// body and an Idempotency-Key.
struct SyncRequest {
  std::string method;
  std::string path;
  std::optional<std::string> body;
  std::optional<std::string> idempotency_key;
  // When set, the call goes out only under this user's tokens; tokens of anyone else (another
  // user signed in meanwhile) count as a sign-in problem.
  std::optional<std::string> user;
};

// The answer of any status, with its whole body.
struct SyncAnswer {
  int status = 0;
  std::string body;
};

// The call failed: a sign-in problem (nobody signed in, or the refresh was refused and the user
// signed out) or no answer from the backend.
struct SyncFailure {
  bool sign_in_problem = false;
};

using SyncResult = common::Result<SyncAnswer, SyncFailure>;

// Pass a named request: GCC 12 destroys a braced temporary argument of a coroutine twice.
boost::asio::awaitable<SyncResult> backend_request(server::Server& server, SyncRequest request);

// Sends the signed-in user's pending rows in id order, one at a time, each under that user's token,
// stopping at the first call that fails; then refreshes the cached answers of every company with an
// accepted row. A second flush waits for the first, and then reads who is signed in and what is
// still pending.
boost::asio::awaitable<void> flush_outbox(server::Server& server);

inline constexpr std::chrono::milliseconds PROBE_TIMEOUT{5000};

// The loop's waits; the defaults are the program's.
struct LoopSettings {
  std::chrono::milliseconds first_wait{3000};
  std::chrono::milliseconds online_wait{60000};   // between passes
  std::chrono::milliseconds offline_wait{10000};  // between probes
  std::chrono::milliseconds probe_timeout = PROBE_TIMEOUT;
  // How the loop waits; none: a timer of the runtime.
  std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> sleep;
};

// Runs for the whole run and never returns.
boost::asio::awaitable<void> sync_loop(std::shared_ptr<server::Server> server, LoopSettings settings = {});

// A GET of "/health" answered 2xx within the time-out. Never changes the online flag.
boost::asio::awaitable<bool> probe_health(server::Server& server,
                                          std::chrono::milliseconds timeout = PROBE_TIMEOUT);

// One pass; returns at once when another pass runs.
boost::asio::awaitable<void> run_sync_pass(server::Server& server);

// Refreshes the company's cached answers: fourteen paths, then its clients' price lists.
boost::asio::awaitable<void> warm_cache(server::Server& server, std::string company);

// Pulls the changes of the company's catalogue since its stored cursor; true when the last page
// arrived. A pull gives up after this many pages.
inline constexpr int MAX_PULL_PAGES = 10000;
boost::asio::awaitable<bool> pull_catalogue(server::Server& server, std::string company);

// The texts that warm_cache requests for a company, in order, without the price lists.
std::vector<std::string> cache_texts(std::string_view company);

}  // namespace offline::sync
