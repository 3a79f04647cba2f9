// The body of the raster route: read, checked against its size rules and encoded for the printer.
#include "fuzz_support.h"
#include "printing/escpos.h"
#include "printing/raster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<printing::RasterJob> job = printing::read_raster_job(fuzz::text(data, size));
  if (!job) return 0;
  std::optional<printing::Raster> raster = printing::check_raster_job(*job);
  if (!raster) return 0;
  // Eight dots share a byte, so a row takes width / 8 bytes: 16 dots by 3 rows make 6 bytes.
  fuzz::require(raster->width > 0 && raster->width % 8 == 0 && raster->width <= printing::MAX_RASTER_WIDTH,
                "the width is whole bytes within the printer's limit");
  fuzz::require(raster->height > 0 && raster->height <= printing::MAX_RASTER_HEIGHT, "the height is bounded");
  fuzz::require(raster->bits.size() == size_t{raster->width / 8} * raster->height, "the rows are all there");
  // The parity of the input's length picks the cut, so 10 bytes cut and 11 do not, without
  // spending a byte of the job on it.
  const std::string commands = printing::escpos::encode_raster(
      *raster, size % 2 == 0 ? printing::escpos::Cut::Yes : printing::escpos::Cut::No);
  // Strictly more, because the printer commands come on top of the dots.
  fuzz::require(commands.size() > raster->bits.size(), "every dot reaches the printer");
  return 0;
}
