#pragma once
// The credential store on Linux: the Secret Service (GNOME Keyring, KWallet) through libsecret.
// Each credential is one item of the default collection, found by the attributes service and user.
//
// Every call is bounded and cancelled when its bound runs out (a keyring prompt that nobody
// answers withdraws); a call that runs out counts as the store being unavailable. A call made on
// the thread that runs the main loop keeps that loop turning while it waits, so that windows and a
// second start of the program are served meanwhile; on any other thread it waits on a context of
// its own.
#include <chrono>

#include "platform/credential_store.h"

namespace platform {

class SecretServiceStore : public CredentialStore {
 public:
  // Time for a person to answer a keyring prompt, but not for ever.
  static constexpr std::chrono::milliseconds DEFAULT_BOUND = std::chrono::seconds(60);

  explicit SecretServiceStore(std::chrono::milliseconds bound = DEFAULT_BOUND) : m_bound(bound) {}

  // A secret in a locked collection that stays locked (its unlock refused, or no prompt can be
  // shown) is unavailable, not missing: not_found only when the store found no such entry.
  common::Result<std::string, CredentialError> read(const std::string& service,
                                                    const std::string& user) override;
  common::Result<void, CredentialError> write(const std::string& service, const std::string& user,
                                              const std::string& secret) override;
  common::Result<void, CredentialError> remove(const std::string& service, const std::string& user) override;

 private:
  std::chrono::milliseconds m_bound;
};

}  // namespace platform
