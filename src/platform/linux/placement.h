#pragma once
// Where a window is placed on a monitor; GTK-free, so that the arithmetic can be tested alone.
#include <algorithm>

namespace platform::gtk {

struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Point {
  int x = 0;
  int y = 0;

  bool operator==(const Point&) const = default;
};

// The top-left corner of a window of this size centred in the area; a window larger than the
// area keeps its top-left corner inside it, so that its title and top edge stay reachable.
inline Point centred_in(const Area& area, int width, int height) {
  return Point{area.x + std::max(0, (area.width - width) / 2),
               area.y + std::max(0, (area.height - height) / 2)};
}

}  // namespace platform::gtk
