#pragma once
// PNG files made in the tests: any colour type, depth, palette, transparency and interlacing,
// written by libspng's encoder, and files whose header declares a size the image data cannot have.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test {

struct PngImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t color_type = 2;  // 0 gray, 2 colour, 3 palette, 4 gray and alpha, 6 colour and alpha
  uint8_t bit_depth = 8;
  bool interlaced = false;
  // The rows as the file holds them: samples packed to the bit depth, each row starting on a byte;
  // 16-bit samples in the machine's byte order.
  std::string rows;
  std::vector<uint8_t> palette;  // red, green, blue per entry
  // The transparency chunk: alpha per palette entry, or the key colour of gray and colour files.
  std::vector<uint8_t> palette_alpha;
  std::optional<uint16_t> gray_key;
  std::optional<std::array<uint16_t, 3>> colour_key;
};

std::string encode_png(const PngImage& image);

// Colour points at 8 bits, red, green, blue (and alpha) each.
std::string rgb_png(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);
std::string rgba_png(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);
// A gray 8-bit image whose every point in row y has the value y % 256.
std::string row_numbered_png(uint32_t width, uint32_t height);

// A signature, a header declaring that size and colour type, an empty image data chunk and an end
// chunk: a file that decoders read up to its image data.
std::string png_without_image_data(uint32_t width, uint32_t height, uint8_t color_type, uint8_t bit_depth);

}  // namespace test
