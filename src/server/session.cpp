#include "server/session.h"

#include <mutex>

namespace server {

Session::Session(std::unique_ptr<SessionStore> store, std::optional<Tokens> tokens)
    : m_tokens(std::move(tokens)), m_store(std::move(store)) {}

std::optional<Tokens> Session::tokens() const {
  std::shared_lock lock(m_lock);
  return m_tokens;
}

bool Session::is_signed_in() const {
  std::shared_lock lock(m_lock);
  return m_tokens.has_value();
}

void Session::set(Tokens tokens) {
  if (m_store) {
    if (tokens.persistent) {
      m_store->save(tokens);
    } else {
      m_store->clear();  // a sign-in for this run only also removes an older stored session
    }
  }
  std::unique_lock lock(m_lock);
  m_tokens = std::move(tokens);
}

void Session::clear() {
  if (m_store) m_store->clear();
  std::unique_lock lock(m_lock);
  m_tokens.reset();
}

std::optional<std::string> user_id_from_token(std::string_view) { return std::nullopt; }

}  // namespace server
