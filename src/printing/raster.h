#pragma once
// A ticket as the web client draws it: a one-bit raster image, rows top to bottom, each row
// width/8 bytes, the leftmost dot in the most significant bit, a set bit printing a dot.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace printing {

// The body of the raster route.
struct RasterJob {
  uint32_t width = 0;   // dots per row
  uint32_t height = 0;  // rows
  std::string data;     // the rows in standard base64
};

// A raster that the printer can take: exactly width/8 × height bytes.
struct Raster {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string bits;
};

inline constexpr uint32_t MAX_RASTER_WIDTH = 2048;
inline constexpr uint32_t MAX_RASTER_HEIGHT = 40000;

// An object {width, height, data} in any member order, unknown members skipped, or the array
// [width, height, data]; strict JSON. None when unreadable.
std::optional<RasterJob> read_raster_job(std::string_view body);

// Decodes the data (standard alphabet, padding required, spare bits zero) and checks the size.
std::optional<Raster> check_raster_job(const RasterJob& job);

}  // namespace printing
