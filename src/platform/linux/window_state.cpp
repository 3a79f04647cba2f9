/*
 * Keeps window geometries in one JSON object on disk, keyed by window label. Loading converts the
 * label's entry strictly; saving reads the object again, replaces that one entry and writes the
 * whole back, so that other labels' entries survive. A missing, oversized or malformed file counts
 * as an empty object.
 */
#include "platform/linux/window_state.h"

#include <fstream>
#include <iterator>

#include "common/private_files.h"

namespace platform::gtk {

namespace fs = std::filesystem;

namespace {

// In bytes: 1u << 20 is 1,048,576, and a file of exactly that size is still read.
constexpr uintmax_t MAX_STATE_FILE = 1u << 20;

// A number written as 800.0 is a float and is refused; on failure `out` keeps its value.
bool read_int(const nlohmann::ordered_json& value, const char* name, int64_t& out) {
  auto it = value.find(name);
  if (it == value.end() || !it->is_number_integer()) return false;
  out = it->get<int64_t>();
  return true;
}

bool read_bool(const nlohmann::ordered_json& value, const char* name, bool& out) {
  auto it = value.find(name);
  if (it == value.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

}  // namespace

std::optional<WindowGeometry> geometry_from_json(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  WindowGeometry g;
  // The chain stops at the first missing or mistyped field, and the entry is then dropped whole
  // rather than filled up with defaults.
  bool ok = read_int(value, "width", g.width) && read_int(value, "height", g.height) &&
            read_int(value, "x", g.x) && read_int(value, "y", g.y) && read_int(value, "prev_x", g.prev_x) &&
            read_int(value, "prev_y", g.prev_y) && read_bool(value, "maximized", g.maximized) &&
            read_bool(value, "visible", g.visible) && read_bool(value, "decorated", g.decorated) &&
            read_bool(value, "fullscreen", g.fullscreen);
  // Positions may be negative, sizes may not; a size of 0 passes.
  if (!ok || g.width < 0 || g.height < 0) return std::nullopt;
  return g;
}

// The keys must match those in geometry_from_json, which refuses an entry lacking one of them.
nlohmann::ordered_json geometry_json(const WindowGeometry& g) {
  nlohmann::ordered_json value;
  value["width"] = g.width;
  value["height"] = g.height;
  value["x"] = g.x;
  value["y"] = g.y;
  value["prev_x"] = g.prev_x;
  value["prev_y"] = g.prev_y;
  value["maximized"] = g.maximized;
  value["visible"] = g.visible;
  value["decorated"] = g.decorated;
  value["fullscreen"] = g.fullscreen;
  return value;
}

nlohmann::ordered_json WindowStateFile::read_all() const {
  std::error_code ec;
  uintmax_t size = fs::file_size(m_file, ec);
  if (ec || size > MAX_STATE_FILE) return nlohmann::ordered_json::object();
  std::ifstream in(m_file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions turned off by `false`, a syntax error gives a discarded value, tested below.
  auto value = nlohmann::ordered_json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return nlohmann::ordered_json::object();
  return value;
}

std::optional<WindowGeometry> WindowStateFile::load(std::string_view label) const {
  nlohmann::ordered_json all = read_all();
  auto it = all.find(std::string(label));
  if (it == all.end()) return std::nullopt;
  return geometry_from_json(*it);
}

bool WindowStateFile::save(std::string_view label, const WindowGeometry& geometry) const {
  nlohmann::ordered_json all = read_all();
  all[std::string(label)] = geometry_json(geometry);
  return common::write_private_file(m_file, all.dump()).has_value();
}

}  // namespace platform::gtk
