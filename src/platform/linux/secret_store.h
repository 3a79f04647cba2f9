#pragma once
// The credential store on Linux: the Secret Service (GNOME Keyring, KWallet) through libsecret.
// Each credential is one item of the default collection, found by the attributes service and user.
#include "platform/credential_store.h"

namespace platform {

class SecretServiceStore : public CredentialStore {
 public:
  common::Result<std::string, CredentialError> read(const std::string& service,
                                                    const std::string& user) override;
  common::Result<void, CredentialError> write(const std::string& service, const std::string& user,
                                              const std::string& secret) override;
  common::Result<void, CredentialError> remove(const std::string& service, const std::string& user) override;
};

}  // namespace platform
