#include "platform/window_host.h"

namespace platform {

namespace {

// Far above any icon, and low enough that the count of bytes cannot wrap and a row's bytes fit
// the toolkit's int.
constexpr uint32_t icon_side_limit = 1u << 15;

std::string quoted(std::string_view label) {
  return "\"" + std::string(label) + "\"";
}

}  // namespace

HostError window_not_found(std::string_view label) {
  return HostError{HostError::Kind::not_found, "no window labelled " + quoted(label)};
}

HostError label_in_use(std::string_view label) {
  return HostError{HostError::Kind::duplicate,
                   "a window with the label " + quoted(label) + " already exists"};
}

HostError loop_not_running() {
  return HostError{HostError::Kind::not_running, "the event loop is not running"};
}

common::Result<void, HostError> check_icon(const Icon& icon) {
  bool sized =
      icon.width > 0 && icon.height > 0 && icon.width <= icon_side_limit && icon.height <= icon_side_limit;
  if (!sized || icon.rgba.size() != size_t{icon.width} * icon.height * 4) {
    return tl::unexpected(
        HostError{HostError::Kind::invalid_argument, "the icon's size does not match its points"});
  }
  return {};
}

}  // namespace platform
