/*
 * Turns the backend's token answers and the stored records into tokens, and keeps the current
 * session in step with the credential store. A token answer is parsed into a TokenPair, which
 * becomes Tokens with an absolute expiry; a Session holds these in memory and, when they are
 * persistent, also writes them as JSON that load_session can read back at a later start. Changes
 * to a Session run through apply with m_change held, while readers take only m_lock.
 */
#include "server/session.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "common/crypto.h"
#include "common/json.h"
#include "offline/clock.h"
#include "server/upstream.h"

namespace server {

namespace {

// The pointer refers into `object`, so it must not outlive that value. Null stands for a missing
// member as well as for one that is not a string.
const std::string* text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::optional<TokenPair> TokenPair::from_value(const Json& value) {
  TokenPair pair;
  if (value.is_object()) {
    const std::string* access = text_member(value, "access_token");
    const std::string* refresh = text_member(value, "refresh_token");
    if (access == nullptr || refresh == nullptr) return std::nullopt;
    pair.access_token = *access;
    pair.refresh_token = *refresh;
    // An absent expires_in leaves 0, which from_pair turns into 60 seconds, but one that is
    // present and refused discards the whole pair.
    if (auto it = value.find("expires_in"); it != value.end()) {
      auto expires = upstream::json_int_value(*it);
      if (!expires) return std::nullopt;
      pair.expires_in = *expires;
    }
    return pair;
  }
  if (value.is_array()) {
    // The size is tested first because indexing a const array past its end is undefined. `["a",
    // "r"]` and `["a", "r", 3600]` pass, one or four elements do not.
    if (value.size() < 2 || value.size() > 3 || !value[0].is_string() || !value[1].is_string())
      return std::nullopt;
    pair.access_token = value[0].get<std::string>();
    pair.refresh_token = value[1].get<std::string>();
    if (value.size() == 3) {
      auto expires = upstream::json_int_value(value[2]);
      if (!expires) return std::nullopt;
      pair.expires_in = *expires;
    }
    return pair;
  }
  return std::nullopt;
}

std::optional<TokenPair> TokenPair::from_text(std::string_view text) {
  std::optional<Json> value = common::parse_json(text, common::RepeatedMembers::Refused);
  if (!value) return std::nullopt;
  return from_value(*value);
}

Tokens Tokens::from_pair(const TokenPair& pair, Persistence persistence) {
  // At unix time 1000 an expires_in of 3600 gives an expiry of 4600, and 0 gives 1060.
  uint64_t lifetime = pair.expires_in == 0 ? 60 : pair.expires_in;
  return Tokens{pair.access_token, pair.refresh_token, static_cast<uint64_t>(offline::unix_now()) + lifetime,
                persistence == Persistence::Stored};
}

std::string stored_form(const Tokens& tokens) {
  // The ordered type keeps the members as inserted; the plain one would sort them by name and put
  // access_expires_at first.
  nlohmann::ordered_json record;
  record["access_token"] = tokens.access_token;
  record["refresh_token"] = tokens.refresh_token;
  record["access_expires_at"] = tokens.access_expires_at;
  record["persistent"] = tokens.persistent;
  return record.dump();
}

std::optional<Tokens> parse_stored_form(std::string_view text) {
  std::optional<Json> value = common::parse_json(text, common::RepeatedMembers::Refused);
  if (!value || !value->is_object()) return std::nullopt;
  const std::string* access = text_member(*value, "access_token");
  const std::string* refresh = text_member(*value, "refresh_token");
  auto expires_it = value->find("access_expires_at");
  auto persistent_it = value->find("persistent");
  // The comparisons with end() come before is_boolean(), since an end iterator must not be
  // dereferenced.
  if (access == nullptr || refresh == nullptr || expires_it == value->end() ||
      persistent_it == value->end() || !persistent_it->is_boolean()) {
    return std::nullopt;
  }
  auto expires = upstream::json_int_value(*expires_it);
  if (!expires) return std::nullopt;
  return Tokens{*access, *refresh, *expires, persistent_it->get<bool>()};
}

std::optional<Tokens> load_session(const SessionStore& store) {
  auto secret = store.credentials().read(store.service(), std::string(SessionStore::USER));
  if (!secret) return std::nullopt;
  return parse_stored_form(*secret);
}

void save_session(const SessionStore& store, const Tokens& tokens) {
  (void)store.credentials().write(store.service(), std::string(SessionStore::USER), stored_form(tokens));
}

void clear_session(const SessionStore& store) {
  (void)store.credentials().remove(store.service(), std::string(SessionStore::USER));
}

Session::Session(std::optional<SessionStore> store, std::optional<Tokens> tokens)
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
  std::lock_guard change(m_change);
  apply(std::move(tokens));
}

void Session::clear() {
  std::lock_guard change(m_change);
  apply(std::nullopt);
}

std::optional<Tokens> Session::replace_if_current(std::string_view sent_refresh_token,
                                                  std::optional<Tokens> tokens) {
  // Held from the comparison to the replacement, so no set or clear can slip in between. It calls
  // apply and not set, because set would lock m_change a second time on the same thread.
  std::lock_guard change(m_change);
  std::optional<Tokens> current = this->tokens();
  // If "r1" was sent but the session now carries "r2", the "r2" tokens come back and nothing is
  // written.
  if (!current || current->refresh_token != sent_refresh_token) return current;
  apply(std::move(tokens));
  return this->tokens();
}

void Session::apply(std::optional<Tokens> tokens) {
  if (m_store) {
    if (tokens && tokens->persistent) {
      save_session(*m_store, *tokens);
    } else {
      clear_session(*m_store);
    }
  }
  // Readers are shut out just for this move, not for the store access above; until then they still
  // see the earlier tokens.
  std::unique_lock lock(m_lock);
  m_tokens = std::move(tokens);
}

std::optional<std::string> user_id_from_token(std::string_view access_token) {
  size_t first = access_token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  // For "h.p.s" this leaves "p.s" and the next cut leaves "p". With a single dot, as in "h.p", the
  // second find gives npos and the rest is kept whole.
  std::string_view payload = access_token.substr(first + 1);
  payload = payload.substr(0, payload.find('.'));
  std::optional<std::string> bytes = common::base64_decode(payload, common::Base64::UrlUnpadded);
  if (!bytes) return std::nullopt;
  std::optional<Json> claims = common::parse_json(*bytes);
  if (!claims || !claims->is_object()) return std::nullopt;
  const std::string* sub = text_member(*claims, "sub");
  if (sub == nullptr) return std::nullopt;
  return *sub;
}

bool open_in_browser(platform::Shell& shell, const std::string& url) {
  return shell.open_url(url);
}

}  // namespace server
