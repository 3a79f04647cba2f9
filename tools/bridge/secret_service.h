#pragma once
// Whether a Secret Service can be asked on the session bus: one that runs already, or one that the
// bus starts on demand.
namespace bridge {

// False without a session bus address, when the bus cannot be reached or does not answer within
// two seconds, and when nobody owns or can be started under "org.freedesktop.secrets".
bool secret_service_reachable();

}  // namespace bridge
