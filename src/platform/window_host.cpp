#include "platform/window_host.h"

namespace platform {

namespace {

// Far above any icon, and low enough that the count of bytes cannot wrap and a row's bytes fit
// the toolkit's int.
constexpr uint32_t ICON_SIDE_LIMIT = 1u << 15;

std::string quoted(std::string_view label) {
  return "\"" + std::string(label) + "\"";
}

}  // namespace

HostError window_not_found(std::string_view label) {
  return HostError{HostError::Kind::NotFound, "no window labelled " + quoted(label)};
}

HostError label_in_use(std::string_view label) {
  return HostError{HostError::Kind::Duplicate,
                   "a window with the label " + quoted(label) + " already exists"};
}

HostError loop_not_running() {
  return HostError{HostError::Kind::NotRunning, "the event loop is not running"};
}

common::Result<void, HostError> check_icon(const Icon& icon) {
  bool sized =
      icon.width > 0 && icon.height > 0 && icon.width <= ICON_SIDE_LIMIT && icon.height <= ICON_SIDE_LIMIT;
  if (!sized || icon.rgba.size() != size_t{icon.width} * icon.height * 4) {
    return tl::unexpected(
        HostError{HostError::Kind::InvalidArgument, "the icon's size does not match its points"});
  }
  return {};
}

}  // namespace platform
