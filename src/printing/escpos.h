#pragma once
// ESC/POS commands for a raster ticket.
#include <string>

#include "printing/raster.h"

namespace printing::escpos {

enum class Cut { No, Yes };

// Initialise; the rows in bands of at most 96 as GS v 0 images; feed four lines; with Cut::Yes, feed
// to the cutter and cut partially. Built in one buffer sized before the first byte is written.
std::string encode_raster(const Raster& raster, Cut cut);

}  // namespace printing::escpos
