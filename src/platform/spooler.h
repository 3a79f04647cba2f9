#pragma once
// The system's print spooler: its installed printers, its default printer and raw documents.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace platform {

// Error messages are the spooler's own texts.
class Spooler {
 public:
  virtual ~Spooler() = default;

  // The installed printers by name, in the spooler's order.
  virtual common::Result<std::vector<std::string>> printers() = 0;
  // The default printer's name; none when no printer is the default.
  virtual common::Result<std::optional<std::string>> default_printer() = 0;
  // One document whose bytes reach the printer unchanged (no driver or filter in between), handed
  // over in a single write.
  virtual common::Result<void> write_raw(const std::string& printer, const std::string& document_name,
                                         std::string_view data) = 0;
};

}  // namespace platform
