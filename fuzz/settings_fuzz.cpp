// The printer choices as the settings file and the save route give them: what reads must write
// back to a file that reads as the same choices, and the rules and the answer's JSON take it.
#include "fuzz_support.h"
#include "printing/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<printing::Settings> settings = printing::read_settings(fuzz::text(data, size));
  if (!settings) return 0;
  (void)printing::validate_settings(*settings);
  const std::string written = printing::write_settings(*settings);
  fuzz::require(printing::read_settings(written) == settings, "the written file reads as the same choices");
  (void)printing::settings_json(*settings).dump();
  return 0;
}
