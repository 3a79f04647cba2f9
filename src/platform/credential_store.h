#pragma once
// Generic secrets by service and user name (the system's credential store).
#include <string>

#include "common/result.h"

namespace platform {

struct CredentialError {
  enum class Kind {
    NotFound,     // the entry does not exist
    Unavailable,  // the store or the entry cannot be opened
    Failed,       // any other error of the store
  };
  Kind kind = Kind::Failed;
  std::string message;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual common::Result<std::string, CredentialError> read(const std::string& service,
                                                            const std::string& user) = 0;
  virtual common::Result<void, CredentialError> write(const std::string& service, const std::string& user,
                                                      const std::string& secret) = 0;
  virtual common::Result<void, CredentialError> remove(const std::string& service,
                                                       const std::string& user) = 0;
};

}  // namespace platform
