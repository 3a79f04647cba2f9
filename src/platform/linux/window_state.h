#pragma once
// The window-geometry store: one JSON object by window label in ".window-state.json", each with
// width, height, x, y, prev_x, prev_y, maximized, visible, decorated and fullscreen.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform::gtk {

struct WindowGeometry {
  int64_t width = 0;  // the inner size in logical units, not maximised
  int64_t height = 0;
  int64_t x = 0;  // the position now
  int64_t y = 0;
  int64_t prev_x = 0;  // the position before the window was maximised or made full screen
  int64_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowGeometry&) const = default;
};

// None when a member is missing or of the wrong type, or a size is negative.
std::optional<WindowGeometry> geometry_from_json(const nlohmann::ordered_json& value);
nlohmann::ordered_json geometry_json(const WindowGeometry& geometry);

class WindowStateFile {
 public:
  explicit WindowStateFile(std::filesystem::path file) : m_file(std::move(file)) {}

  // None when the file or the label's entry is missing or unreadable.
  std::optional<WindowGeometry> load(std::string_view label) const;
  // Replaces the label's entry, keeping the others; written whole and private to the user.
  bool save(std::string_view label, const WindowGeometry& geometry) const;

  const std::filesystem::path& file() const { return m_file; }

 private:
  nlohmann::ordered_json read_all() const;
  std::filesystem::path m_file;
};

}  // namespace platform::gtk
