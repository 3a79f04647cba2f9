// The name a backend document is saved under, from the answer's Content-Disposition: whatever the
// header says, the name stays inside the documents folder and is never hidden or empty.
#include <filesystem>

#include "app/windows/downloads.h"
#include "common/percent.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http::Headers headers;
  headers.add("Content-Disposition", std::string(fuzz::text(data, size)));
  const std::string name = windows::document_name(headers);

  fuzz::require(!name.empty(), "a name is always given");
  fuzz::require(name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos,
                "no folder separator, drive colon or NUL");
  fuzz::require(name.front() != '.', "no leading dot: neither a hidden file nor a step up");
  fuzz::require(common::is_valid_utf8(name), "the name is UTF-8 text");
  const std::filesystem::path path = std::filesystem::path("/documents") / name;
  fuzz::require(path.parent_path() == "/documents", "the file lies in the documents folder");
  return 0;
}
