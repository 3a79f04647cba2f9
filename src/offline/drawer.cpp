#include "offline/drawer.h"

namespace offline {

namespace {

constexpr size_t NONE = std::string_view::npos;

// The index of the quote that closes the string opened at `open`, or NONE.
size_t string_end(std::string_view text, size_t open) {
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return NONE;
}

// The index of the bracket that closes the array or object opened at `open`, or NONE.
size_t value_end(std::string_view text, size_t open) {
  size_t depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = string_end(text, i);
      if (i == NONE) return NONE;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && --depth == 0) {
      return i;
    }
  }
  return NONE;
}

bool is_integer_text(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<ShiftLayout> shift_layout(std::string_view text) {
  if (text.size() < 2 || text.front() != '{' || value_end(text, 0) != text.size() - 1) return std::nullopt;
  ShiftLayout layout;
  bool expected = false;
  bool movements = false;
  // The members of the top-level object: a key right after "{" or ",", then ":" and its value.
  for (size_t at = 1; at < text.size() - 1 && text[at] == '"';) {
    const size_t key_end = string_end(text, at);
    if (key_end == NONE || key_end + 1 >= text.size() || text[key_end + 1] != ':') return std::nullopt;
    const std::string_view key = text.substr(at + 1, key_end - at - 1);
    const size_t value = key_end + 2;
    size_t end = NONE;  // one past the value
    if (value >= text.size()) return std::nullopt;
    if (text[value] == '[' || text[value] == '{') {
      const size_t close = value_end(text, value);
      if (close == NONE) return std::nullopt;
      end = close + 1;
    } else if (text[value] == '"') {
      const size_t close = string_end(text, value);
      if (close == NONE) return std::nullopt;
      end = close + 1;
    } else {
      end = text.find_first_of(",}", value);
      if (end == NONE) return std::nullopt;
    }
    if (key == "expected_cents") {
      if (!is_integer_text(text.substr(value, end - value))) return std::nullopt;
      layout.expected_at = value;
      layout.expected_size = end - value;
      expected = true;
    } else if (key == "movements") {
      // Never empty once a capture wrote it: its own movement is in it.
      if (text[value] != '[' || end - 1 == value + 1) return std::nullopt;
      layout.movements_end = end - 1;
      movements = true;
    }
    if (text[end] == '}') break;
    if (text[end] != ',') return std::nullopt;
    at = end + 1;
  }
  // Members in key order put "expected_cents" before "movements".
  if (!expected || !movements || layout.expected_at > layout.movements_end) return std::nullopt;
  return layout;
}

std::string with_movement(std::string_view text, const ShiftLayout& layout, int64_t expected_cents,
                          std::string_view entry) {
  std::string out(text);
  // The later place first, so that the earlier one keeps its offset.
  out.insert(layout.movements_end, "," + std::string(entry));
  out.replace(layout.expected_at, layout.expected_size, std::to_string(expected_cents));
  return out;
}

std::optional<WrittenShift> written_shift(WrittenShift shift) {
  std::optional<ShiftLayout> layout = shift_layout(shift.text);
  if (!layout) return std::nullopt;
  shift.layout = *layout;
  return shift;
}

}  // namespace offline
