#pragma once
// The cached current cash shift as a capture last wrote it. A busy shift's drawer is tens of
// kilobytes of JSON; while the cache row still holds that text byte for byte, a cash sale adds its
// movement by changing the text in place instead of parsing the shift and writing all of it again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace offline {

// Where the two members that a movement changes lie in a shift's compact text.
struct ShiftLayout {
  size_t expected_at = 0;  // the integer value of "expected_cents"
  size_t expected_size = 0;
  size_t movements_end = 0;  // the "]" that closes "movements"
};

// The layout of a compact JSON object text whose "expected_cents" is an integer and, after it,
// "movements" an array that is not empty; none for any other text.
std::optional<ShiftLayout> shift_layout(std::string_view text);

// The text with "expected_cents" set to `expected_cents` and `entry` (compact JSON) appended to
// "movements": the compact text of the changed value, when `text` is the compact text of a value.
std::string with_movement(std::string_view text, const ShiftLayout& layout, int64_t expected_cents,
                          std::string_view entry);

struct WrittenShift {
  std::string url;  // the cache key
  std::string text;
  std::string id;  // the shift's "id"
  int64_t expected_cents = 0;
  ShiftLayout layout;
};

// The shift that was just written under its url, with the layout of its text; none when the text has
// no layout.
std::optional<WrittenShift> written_shift(WrittenShift shift);

}  // namespace offline
