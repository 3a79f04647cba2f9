/*
 * Builds one self-contained byte stream from a Raster: reset, the image cut into bands, a feed
 * and, on request, the cut. The dots are copied as they are, so the raster's size and data must
 * already agree, which check_raster_job ensures.
 */
#include "printing/escpos.h"

namespace printing::escpos {

namespace {
constexpr uint32_t BAND_ROWS = 96;
constexpr char INITIALISE[] = {0x1b, 0x40};
constexpr char FEED_FOUR_LINES[] = {0x1b, 0x64, 0x04};
constexpr char FEED_AND_CUT_PARTIALLY[] = {0x1d, 0x56, 0x42, 0x00};
}  // namespace

std::string encode_raster(const Raster& raster, Cut cut) {
  // Eight dots a byte: a width that is no multiple of 8 would lose its remainder here and misalign
  // every later row.
  const size_t row_bytes = raster.width / 8;
  std::string out;
  // 8 header bytes a band, the last partial band's header within the 24 spare bytes.
  out.reserve(raster.bits.size() + 8 * (raster.height / BAND_ROWS) + 24);
  out.append(INITIALISE, sizeof INITIALISE);
  const char* rows = raster.bits.data();
  for (uint32_t done = 0; done < raster.height;) {
    // A height of 200 gives bands of 96, 96 and 8 rows.
    uint32_t band = std::min(BAND_ROWS, raster.height - done);
    // Bytes a row, then rows, each low byte first: 576 dots by 96 rows ends in 72, 0, 96, 0.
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
  out.append(FEED_FOUR_LINES, sizeof FEED_FOUR_LINES);
  if (cut == Cut::Yes) out.append(FEED_AND_CUT_PARTIALLY, sizeof FEED_AND_CUT_PARTIALLY);
  return out;
}

}  // namespace printing::escpos
