#pragma once
// The spooler and printer devices over CUPS. Each call opens its own connection to the server, so
// the objects can be used from any thread.
#include <optional>
#include <string>

#include "platform/printer_device.h"
#include "platform/spooler.h"

namespace platform {

class CupsSpooler : public Spooler {
 public:
  // `server`: a host name, "host:port" or the path of the server's socket; none for the user's
  // configured server.
  explicit CupsSpooler(std::optional<std::string> server = std::nullopt) : m_server(std::move(server)) {}

  common::Result<std::vector<std::string>> printers() override;
  common::Result<std::optional<std::string>> default_printer() override;
  common::Result<void> write_raw(const std::string& printer, const std::string& document_name,
                                 std::string_view data) override;

 private:
  std::optional<std::string> m_server;
};

// The paper size comes from the queue's default media and its resolution, as the server reports
// them (from the queue's PPD or the printer's own attributes). Pages are drawn on a PDF document at
// that size, which goes to the queue as one job at the document's end; a queue that reports neither
// is drawn on US Letter at 300 dots per inch. A queue without a driver (a raw queue) takes no
// documents of pages.
class CupsPrinterDevices : public PrinterDevices {
 public:
  explicit CupsPrinterDevices(std::optional<std::string> server = std::nullopt)
      : m_server(std::move(server)) {}
  common::Result<std::unique_ptr<PrinterDevice>> open(const std::string& printer) override;

 private:
  std::optional<std::string> m_server;
};

}  // namespace platform
