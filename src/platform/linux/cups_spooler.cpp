#include "platform/linux/cups_spooler.h"

#include "platform/linux/cups_connection.h"

namespace platform {

namespace {

struct Dests {
  int count = 0;
  cups_dest_t* dests = nullptr;
  ~Dests() { cupsFreeDests(count, dests); }
};

}  // namespace

common::Result<std::vector<std::string>> CupsSpooler::printers() {
  VENTARO_TRY_ASSIGN(auto http, cups::connect(m_server));
  Dests all;
  all.count = cupsGetDests2(http.get(), &all.dests);
  if (all.count == 0 && cupsLastError() > IPP_STATUS_OK_CONFLICTING &&
      cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
    return common::fail(cupsLastErrorString());
  }
  std::vector<std::string> names;
  for (int i = 0; i < all.count; ++i) {
    // Instances are saved option sets of a queue, not queues of their own.
    if (all.dests[i].instance == nullptr) names.emplace_back(all.dests[i].name);
  }
  return names;
}

common::Result<std::optional<std::string>> CupsSpooler::default_printer() {
  VENTARO_TRY_ASSIGN(auto http, cups::connect(m_server));
  // The user's default (their own choice, else the server's), as lp takes it.
  cups::Dest dest(cupsGetNamedDest(http.get(), nullptr, nullptr));
  if (!dest) return std::optional<std::string>();
  return std::optional<std::string>(dest->name);
}

common::Result<void> CupsSpooler::write_raw(const std::string& printer, const std::string& document_name,
                                            std::string_view data) {
  VENTARO_TRY_ASSIGN(auto http, cups::connect(m_server));
  return cups::submit_document(http.get(), printer, document_name, CUPS_FORMAT_RAW, data);
}

}  // namespace platform
