/*
 * Stores, reads and removes secrets in the desktop's Secret Service, each addressed by service and
 * user under one shared schema, so what write stores is what read and remove look up. The calls
 * are synchronous and block their thread until the service answers. A reported GError goes through
 * error_of; a failure without one gets a fixed error.
 */
#include "platform/linux/secret_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace platform {

namespace {

// The schema's name is matched along with the attributes, so changing it or an attribute name
// would leave stored credentials unfound. The entry with a null name ends the list.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "com.ventaro.Desktop.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// No session bus, no Secret Service, or a locked collection: the store cannot be reached.
CredentialError error_of(const GError* error) {
  // Bus and I/O errors say nothing about the credential itself, so they count as unavailable.
  // Other libsecret codes, such as a protocol error, count as failed.
  bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                     (error->domain == SECRET_ERROR &&
                      (error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT));
  return CredentialError{unreachable ? CredentialError::Kind::unavailable : CredentialError::Kind::failed,
                         error->message != nullptr ? error->message : "the Secret Service failed"};
}

}  // namespace

common::Result<std::string, CredentialError> SecretServiceStore::read(const std::string& service,
                                                                      const std::string& user) {
  GError* raw_error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(credential_schema(), nullptr, &raw_error, "service",
                                                          service.c_str(), "user", user.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (error) return tl::unexpected(error_of(error.get()));
  // A null value without an error means that nothing matched, which is not the same as an
  // unreachable store.
  if (value == nullptr)
    return tl::unexpected(CredentialError{CredentialError::Kind::not_found, "no such credential"});
  // The bytes belong to the value, so they are copied out before the unref.
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string secret(bytes, length);
  secret_value_unref(value);
  return secret;
}

common::Result<void, CredentialError> SecretServiceStore::write(const std::string& service,
                                                                const std::string& user,
                                                                const std::string& secret) {
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  std::string label = service + " " + user;
  GError* raw_error = nullptr;
  // An item with the same service and user is updated, not duplicated. The label is for display
  // and plays no part in lookups.
  gboolean stored = secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), value, nullptr, &raw_error, "service",
                                                      service.c_str(), "user", user.c_str(), nullptr);
  secret_value_unref(value);
  ErrorPtr error(raw_error);
  if (error) return tl::unexpected(error_of(error.get()));
  if (!stored)
    return tl::unexpected(CredentialError{CredentialError::Kind::failed, "the credential was not stored"});
  return {};
}

common::Result<void, CredentialError> SecretServiceStore::remove(const std::string& service,
                                                                 const std::string& user) {
  GError* raw_error = nullptr;
  gboolean removed = secret_password_clear_sync(credential_schema(), nullptr, &raw_error, "service",
                                                service.c_str(), "user", user.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (error) return tl::unexpected(error_of(error.get()));
  // False without an error means no item matched: removing a credential twice gives not_found the
  // second time.
  if (!removed)
    return tl::unexpected(CredentialError{CredentialError::Kind::not_found, "no such credential"});
  return {};
}

}  // namespace platform
