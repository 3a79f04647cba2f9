#pragma once
// The signed-in user's tokens: held by the program, never handed to the web client.
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace server {

struct Tokens {
  std::string access_token;
  std::string refresh_token;
  uint64_t access_expires_at = 0;  // unix seconds
  bool persistent = false;         // only a persistent session is stored
};

// The persistent store of the session.
class SessionStore {
 public:
  virtual ~SessionStore() = default;
  virtual std::optional<Tokens> load() = 0;
  virtual void save(const Tokens& tokens) = 0;
  virtual void clear() = 0;
};

class Session {
 public:
  Session(std::unique_ptr<SessionStore> store, std::optional<Tokens> tokens);

  // A copy of the current tokens.
  std::optional<Tokens> tokens() const;
  bool is_signed_in() const;
  // The store is written first, outside the lock; then the tokens are replaced.
  void set(Tokens tokens);
  void clear();

 private:
  mutable std::shared_mutex m_lock;
  std::optional<Tokens> m_tokens;
  std::unique_ptr<SessionStore> m_store;
};

// The "sub" member of the access token's payload; none when the token does not carry one.
std::optional<std::string> user_id_from_token(std::string_view access_token);

}  // namespace server
