#include "printing/escpos.h"

namespace printing::escpos {

namespace {
constexpr uint32_t band_rows = 96;
constexpr char initialise[] = {0x1b, 0x40};
constexpr char feed_four_lines[] = {0x1b, 0x64, 0x04};
constexpr char feed_and_cut_partially[] = {0x1d, 0x56, 0x42, 0x00};
}  // namespace

std::string encode_raster(const Raster& raster, Cut cut) {
  const size_t row_bytes = raster.width / 8;
  std::string out;
  // 8 header bytes a band, the last partial band's header within the 24 spare bytes.
  out.reserve(raster.bits.size() + 8 * (raster.height / band_rows) + 24);
  out.append(initialise, sizeof initialise);
  const char* rows = raster.bits.data();
  for (uint32_t done = 0; done < raster.height;) {
    uint32_t band = std::min(band_rows, raster.height - done);
    const char header[] = {0x1d,
                           0x76,
                           0x30,
                           0x00,
                           static_cast<char>(row_bytes & 0xff),
                           static_cast<char>((row_bytes >> 8) & 0xff),
                           static_cast<char>(band & 0xff),
                           static_cast<char>((band >> 8) & 0xff)};
    out.append(header, sizeof header);
    out.append(rows + done * row_bytes, band * row_bytes);
    done += band;
  }
  out.append(feed_four_lines, sizeof feed_four_lines);
  if (cut == Cut::Yes) out.append(feed_and_cut_partially, sizeof feed_and_cut_partially);
  return out;
}

}  // namespace printing::escpos
