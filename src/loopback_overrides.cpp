#include "loopback_overrides.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include <boost/url/parse.hpp>

namespace loopback {

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  // Unset and set-but-empty stay distinct, which lets an empty update key replace the configured
  // one.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

common::Result<std::string> loopback_url(const char* name, const std::string& value) {
  auto url = boost::urls::parse_absolute_uri(value);
  // The host is compared as text, so a name such as localhost is refused too.
  if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host() != "127.0.0.1") {
    return common::fail(std::string(name) + " is not an http(s) address on 127.0.0.1: " + value);
  }
  return value;
}

}  // namespace

common::Result<void> apply_environment(app::StartupContext& context) {
  struct Address {
    const char* name;
    std::string* target;
  };
  nlohmann::ordered_json& updater = context.settings.plugin_settings["updater"];
  std::string update_url;
  for (const Address& address : {Address{"VENTARO_LOOPBACK_BACKEND_URL", &context.backend_url},
                                 Address{"VENTARO_LOOPBACK_WEB_ORIGIN", &context.web_origin},
                                 Address{"VENTARO_LOOPBACK_UPDATE_URL", &update_url}}) {
    std::optional<std::string> value = variable(address.name);
    if (!value) continue;
    VENTARO_TRY_ASSIGN(*address.target, loopback_url(address.name, *value));
  }
  if (!update_url.empty()) updater["endpoints"] = nlohmann::ordered_json::array({update_url});
  if (std::optional<std::string> key = variable("VENTARO_LOOPBACK_UPDATE_PUBKEY")) updater["pubkey"] = *key;
  if (std::optional<std::string> roots = variable("VENTARO_LOOPBACK_ROOTS")) {
    std::ifstream in(*roots, std::ios::binary);
    if (!in) return common::fail("VENTARO_LOOPBACK_ROOTS cannot be read: " + *roots);
    context.extra_roots_pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return {};
}

std::optional<std::chrono::milliseconds> credential_bound() {
  std::optional<std::string> value = variable("VENTARO_LOOPBACK_CREDENTIAL_BOUND_MS");
  if (!value || value->empty() || value->size() > 9 ||
      value->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  long milliseconds = std::stol(*value);
  if (milliseconds <= 0) return std::nullopt;
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace loopback
