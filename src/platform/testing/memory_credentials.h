#pragma once
// The credential store in memory, with failures a test can switch on.
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/credential_store.h"

namespace platform::testing {

class MemoryCredentials : public CredentialStore {
 public:
  common::Result<std::string, CredentialError> read(const std::string& service,
                                                    const std::string& user) override;
  common::Result<void, CredentialError> write(const std::string& service, const std::string& user,
                                              const std::string& secret) override;
  common::Result<void, CredentialError> remove(const std::string& service, const std::string& user) override;

  // Every operation of that kind fails with the error until cleared (nullopt).
  void fail_reads(std::optional<CredentialError> error);
  void fail_writes(std::optional<CredentialError> error);
  std::optional<std::string> secret(const std::string& service, const std::string& user) const;
  // How many reads were asked for, failed ones included.
  size_t reads() const;

 private:
  mutable std::mutex m_mutex;
  std::map<std::pair<std::string, std::string>, std::string> m_secrets;
  std::optional<CredentialError> m_read_error;
  std::optional<CredentialError> m_write_error;
  size_t m_reads = 0;
};

}  // namespace platform::testing
