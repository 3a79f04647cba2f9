/*
 * Keeps secrets in a map keyed by the pair of service and user, with one mutex around each
 * operation. Reads and writes first consult their own switchable error, so a test can make either
 * kind fail while the stored entries stay as they were. secret() and reads() let the test look at
 * the state past those switches.
 */
#include "platform/testing/memory_credentials.h"

namespace platform::testing {

common::Result<std::string, CredentialError> MemoryCredentials::read(const std::string& service,
                                                                     const std::string& user) {
  std::lock_guard lock(m_mutex);
  // Counted before the error check, so failed and missing reads count too.
  ++m_reads;
  if (m_read_error) return tl::unexpected(*m_read_error);
  auto it = m_secrets.find({service, user});
  if (it == m_secrets.end())
    return tl::unexpected(CredentialError{CredentialError::Kind::NotFound, "no such entry"});
  return it->second;
}

common::Result<void, CredentialError> MemoryCredentials::write(const std::string& service,
                                                               const std::string& user,
                                                               const std::string& secret) {
  std::lock_guard lock(m_mutex);
  if (m_write_error) return tl::unexpected(*m_write_error);
  // Replaces an existing secret. The pair keeps both parts apart: ("a", "bc") and ("ab", "c") are
  // different entries.
  m_secrets[{service, user}] = secret;
  return {};
}

common::Result<void, CredentialError> MemoryCredentials::remove(const std::string& service,
                                                                const std::string& user) {
  std::lock_guard lock(m_mutex);
  // Removal obeys the write error; there is no switch of its own.
  if (m_write_error) return tl::unexpected(*m_write_error);
  if (m_secrets.erase({service, user}) == 0) {
    return tl::unexpected(CredentialError{CredentialError::Kind::NotFound, "no such entry"});
  }
  return {};
}

void MemoryCredentials::fail_reads(std::optional<CredentialError> error) {
  std::lock_guard lock(m_mutex);
  // Stays set across reads, since read() returns a copy of it; nullopt clears it.
  m_read_error = std::move(error);
}

void MemoryCredentials::fail_writes(std::optional<CredentialError> error) {
  std::lock_guard lock(m_mutex);
  m_write_error = std::move(error);
}

std::optional<std::string> MemoryCredentials::secret(const std::string& service,
                                                     const std::string& user) const {
  std::lock_guard lock(m_mutex);
  // Ignores m_read_error and leaves m_reads alone, so checking a result does not disturb the
  // count.
  auto it = m_secrets.find({service, user});
  if (it == m_secrets.end()) return std::nullopt;
  return it->second;
}

size_t MemoryCredentials::reads() const {
  std::lock_guard lock(m_mutex);
  return m_reads;
}

}  // namespace platform::testing
