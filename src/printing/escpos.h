#pragma once
// ESC/POS commands for a raster ticket.
#include <string>

#include "printing/raster.h"

namespace printing::escpos {

// Initialise; the rows in bands of at most 96 as GS v 0 images; feed four lines; with `cut`, feed
// to the cutter and cut partially. Built in one buffer sized before the first byte is written.
std::string encode_raster(const Raster& raster, bool cut);

}  // namespace printing::escpos
