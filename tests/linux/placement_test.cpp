// Where a centred window stands on its monitor.
#include <gtest/gtest.h>

#include "platform/linux/placement.h"

namespace {

using platform::gtk::Area;
using platform::gtk::centred_in;
using platform::gtk::Point;

// Each axis is the monitor's origin plus half the space left over: 1920 + (1280 - 272) / 2 = 2424,
// and -1080 + (1080 - 282) / 2 = -681. For the oversized window that would give 100 - 240 = -140,
// so the monitor's own corner is expected instead.
TEST(Placement, AWindowIsCentredInItsMonitorAndNeverOutsideItsCorner) {
  struct Row {
    const char* name;
    Area monitor;
    int width;
    int height;
    Point at;
  };
  for (const Row& row : std::vector<Row>{
           {"the updater window on the virtual display", {0, 0, 1600, 1000}, 272, 282, {664, 359}},
           {"a primary monitor right of another", {1920, 0, 1280, 1024}, 272, 282, {2424, 371}},
           {"a primary monitor above another", {0, -1080, 1920, 1080}, 272, 282, {824, -681}},
           {"odd sizes round down", {0, 0, 1001, 1001}, 272, 282, {364, 359}},
           {"a window larger than the monitor", {100, 50, 800, 600}, 1280, 820, {100, 50}},
       }) {
    EXPECT_EQ(centred_in(row.monitor, row.width, row.height), row.at) << row.name;
  }
}

}  // namespace
