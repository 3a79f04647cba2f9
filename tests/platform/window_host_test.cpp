// The window host's errors by kind: the seam's own checks, and the headless host that the other
// tests stand on, which must fail as the GTK host does (its side is in tests/linux).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/testing/headless_host.h"
#include "platform/window_host.h"

namespace {

using platform::HostError;
using Kind = HostError::Kind;

struct IconCase {
  const char* name;
  platform::Icon icon;
  bool valid;
};

// The rule is width × height × 4 bytes with neither side zero: two by three points need exactly
// 24. The cases without a side have an empty buffer, so the byte count alone would match and only
// a check of the sides refuses them.
TEST(WindowHostChecks, AnIconHasFourBytesForEachOfItsPoints) {
  const IconCase cases[] = {
      {"one point", {1, 1, std::vector<uint8_t>(4)}, true},
      {"two by three", {2, 3, std::vector<uint8_t>(24)}, true},
      {"no width", {0, 1, {}}, false},
      {"no height", {1, 0, {}}, false},
      {"a byte short", {2, 2, std::vector<uint8_t>(15)}, false},
      {"a byte over", {2, 2, std::vector<uint8_t>(17)}, false},
      {"three bytes a point", {2, 2, std::vector<uint8_t>(12)}, false},
      // 2^31 by 2^31 points of four bytes wrap to zero bytes.
      {"sides whose count wraps", {1u << 31, 1u << 31, {}}, false},
  };
  for (const IconCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = platform::check_icon(c.icon);
    EXPECT_EQ(checked.has_value(), c.valid);
    if (!checked) {
      EXPECT_EQ(checked.error().kind, Kind::InvalidArgument);
    }
  }
}

// One window, "main", serves the whole test, so the steps depend on their order.
TEST(HeadlessHost, FailsWithTheKindsOfTheRealHost) {
  platform::testing::HeadlessHost host;
  ASSERT_TRUE(host.open_window({.label = "main"}));
  EXPECT_EQ(host.open_window({.label = "main"}).error().kind, Kind::Duplicate);

  using Operation = std::function<common::Result<void, HostError>(const std::string&)>;
  // Each operation is reduced to a call on a label, so the same two checks run on all of them: an
  // unknown label gives NotFound, an open window succeeds.
  const std::vector<std::pair<const char*, Operation>> operations = {
      {"show", [&](const std::string& l) { return host.show(l); }},
      {"hide", [&](const std::string& l) { return host.hide(l); }},
      {"focus", [&](const std::string& l) { return host.focus(l); }},
      {"unminimize", [&](const std::string& l) { return host.unminimize(l); }},
      {"destroy", [&](const std::string& l) { return host.destroy(l); }},
      {"print", [&](const std::string& l) { return host.print(l); }},
      {"set_icon",
       [&](const std::string& l) {
         return host.set_icon(l, {1, 1, {0, 0, 0, 255}});
       }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    auto missing = operation("nobody");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::NotFound);
    EXPECT_TRUE(operation("main")) << "the window is there";
    // The operations after this one need "main" again, so it is reopened once destroyed.
    if (std::string(name) == "destroy") {
      ASSERT_TRUE(host.open_window({.label = "main"}));
    }
  }

  // Two by two points need 16 bytes and get 4. The window exists, so the kind tells a bad icon
  // from a missing window.
  auto bad_icon = host.set_icon("main", {2, 2, {0, 0, 0, 255}});
  ASSERT_FALSE(bad_icon);
  EXPECT_EQ(bad_icon.error().kind, Kind::InvalidArgument);
  // The width of 1 comes from the set_icon entry of the table, which runs after destroy and so
  // applies to the reopened window.
  EXPECT_EQ(host.window("main")->icon->width, 1u) << "the icon set before stays";

  // The label is new, so the failure can only be the one armed here, not a duplicate.
  host.fail_next_opens(1, "the display went away");
  auto failed = host.open_window({.label = "page-1"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::NotRunning);
  EXPECT_EQ(failed.error().message, "the display went away");
}

}  // namespace
