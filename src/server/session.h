#pragma once
// The signed-in user's tokens: held by the program, never handed to the web client. They live in
// memory in the Session and, when the user asked to be remembered, in the credential store.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/credential_store.h"
#include "platform/shell.h"
#include "server/answers.h"

namespace server {

// The backend's token answer (sign-in, sign-up, social sign-in, refresh).
struct TokenPair {
  std::string access_token;
  std::string refresh_token;
  uint64_t expires_in = 0;  // seconds; 0 when absent

  // An object with these members, or an array of the values in this order (expires_in may be left
  // off); anything else, a token that is not text or a refused expires_in is unusable.
  static std::optional<TokenPair> from_value(const Json& value);
  // The same from a body text, white space around it allowed; a member given twice is unusable.
  static std::optional<TokenPair> from_text(std::string_view text);
};

// Whether a sign-in outlives the program: only a persistent session is stored.
enum class Persistence { ThisRun, Stored };

struct Tokens {
  std::string access_token;
  std::string refresh_token;
  uint64_t access_expires_at = 0;  // unix seconds
  bool persistent = false;         // only a persistent session is stored

  // Expires now plus expires_in, where 0 counts as 60 seconds.
  static Tokens from_pair(const TokenPair& pair, Persistence persistence);

  friend bool operator==(const Tokens&, const Tokens&) = default;
};

// The stored form: one compact object with exactly the four members in field order.
std::string stored_form(const Tokens& tokens);
// All four members required, others ignored; a repeated member, a wrong type or a refused
// access_expires_at makes the record unreadable.
std::optional<Tokens> parse_stored_form(std::string_view text);

// Where the session is kept across restarts: the credential "session" of the application's service.
class SessionStore {
 public:
  static constexpr std::string_view USER = "session";

  SessionStore(std::shared_ptr<platform::CredentialStore> credentials, std::string service)
      : m_credentials(std::move(credentials)), m_service(std::move(service)) {}

  platform::CredentialStore& credentials() const { return *m_credentials; }
  const std::string& service() const { return m_service; }

 private:
  std::shared_ptr<platform::CredentialStore> m_credentials;
  std::string m_service;
};

// The stored tokens, or none when missing, unreadable or the store fails; never changes the entry.
std::optional<Tokens> load_session(const SessionStore& store);
// Errors of the store are dropped: the in-memory session changes all the same.
void save_session(const SessionStore& store, const Tokens& tokens);
void clear_session(const SessionStore& store);

class Session {
 public:
  Session(std::optional<SessionStore> store, std::optional<Tokens> tokens);

  // A copy of the current tokens.
  std::optional<Tokens> tokens() const;
  // True when there are tokens; their expiry is not looked at.
  bool is_signed_in() const;
  // The store is written first, outside the lock; then the tokens are replaced. A session for
  // this run only also removes an older stored one.
  void set(Tokens tokens);
  void clear();
  // A refresh's result applies only to the session it refreshed: while the current tokens still
  // carry `sent_refresh_token`, they are replaced by `tokens` (cleared when none) as set and clear
  // do; otherwise, after a sign-out or another sign-in meanwhile, the session is left as it is.
  // Either way the tokens current afterwards come back.
  std::optional<Tokens> replace_if_current(std::string_view sent_refresh_token, std::optional<Tokens> tokens);

 private:
  // The credential store, then the tokens; the caller holds m_change.
  void apply(std::optional<Tokens> tokens);

  // Changes run one at a time, each with its credential store write, so that the stored session
  // always ends as the last change left the tokens. Readers never wait for it.
  std::mutex m_change;
  mutable std::shared_mutex m_lock;
  std::optional<Tokens> m_tokens;
  std::optional<SessionStore> m_store;
};

// The string "sub" of the access token's payload (the part between the first and the second ".",
// URL-safe base64 without padding, JSON); none when the token does not carry one. The signature
// is not verified: the identifier only files the user's own offline rows.
std::optional<std::string> user_id_from_token(std::string_view access_token);

// Opens the URL with the user's default browser; true when the shell accepted it.
bool open_in_browser(platform::Shell& shell, const std::string& url);

}  // namespace server
