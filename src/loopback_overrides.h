#pragma once
// Compiled only into the test copy of the program (ventaro_loopback): its built-in addresses and
// update key come from the environment, so that a test can point it at a fake backend on loopback
// with a signing key made for the test. Addresses other than loopback are refused.
//
//   VENTARO_LOOPBACK_BACKEND_URL   backend base URL        http(s)://127.0.0.1:PORT
//   VENTARO_LOOPBACK_WEB_ORIGIN    web application origin  http(s)://127.0.0.1:PORT
//   VENTARO_LOOPBACK_UPDATE_URL    update manifest address https://127.0.0.1:PORT/...
//   VENTARO_LOOPBACK_UPDATE_PUBKEY update key, the base64 text of a minisign public-key file (may be empty)
//   VENTARO_LOOPBACK_ROOTS         a PEM file of roots to trust (the fake backend's authority)
//   VENTARO_LOOPBACK_CREDENTIAL_BOUND_MS  the bound of each credential-store call, in milliseconds
#include <chrono>
#include <optional>

#include "app/config.h"
#include "common/result.h"

namespace loopback {

common::Result<void> apply_environment(app::StartupContext& context);
// The bound of the credential store's calls when the environment sets one (a positive number).
std::optional<std::chrono::milliseconds> credential_bound();

}  // namespace loopback
