#include "platform/linux/cups_spooler.h"

#include <cups/cups.h>

#include <cmath>
#include <memory>

namespace platform {

namespace {

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

common::Result<Connection> connect(const std::optional<std::string>& server) {
  std::string host = server ? *server : std::string(cupsServer());
  http_t* http = httpConnect2(host.c_str(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), /*blocking=*/1,
                              /*msec=*/30000, nullptr);
  if (http == nullptr) return common::fail(cupsLastErrorString());
  return Connection(http);
}

struct Dests {
  int count = 0;
  cups_dest_t* dests = nullptr;
  ~Dests() { cupsFreeDests(count, dests); }
};

struct DestFree {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};

common::Result<void> fail_with_last_error() {
  return common::fail(cupsLastErrorString());
}

}  // namespace

common::Result<std::vector<std::string>> CupsSpooler::printers() {
  auto http = connect(m_server);
  if (!http) return tl::unexpected(http.error());
  Dests all;
  all.count = cupsGetDests2(http->get(), &all.dests);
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
  auto http = connect(m_server);
  if (!http) return tl::unexpected(http.error());
  // The user's default (their own choice, else the server's), as lp takes it.
  std::unique_ptr<cups_dest_t, DestFree> dest(cupsGetNamedDest(http->get(), nullptr, nullptr));
  if (!dest) return std::optional<std::string>();
  return std::optional<std::string>(dest->name);
}

common::Result<void> CupsSpooler::write_raw(const std::string& printer, const std::string& document_name,
                                            std::string_view data) {
  auto http = connect(m_server);
  if (!http) return tl::unexpected(http.error());
  int job = cupsCreateJob(http->get(), printer.c_str(), document_name.c_str(), 0, nullptr);
  if (job == 0) return fail_with_last_error();
  if (cupsStartDocument(http->get(), printer.c_str(), job, document_name.c_str(), CUPS_FORMAT_RAW,
                        /*last=*/1) != HTTP_STATUS_CONTINUE) {
    auto failed = fail_with_last_error();
    cupsCancelJob2(http->get(), printer.c_str(), job, 0);
    return failed;
  }
  bool written = cupsWriteRequestData(http->get(), data.data(), data.size()) == HTTP_STATUS_CONTINUE;
  // Finishing reads the server's answer; after a failed write it holds the reason.
  ipp_status_t finished = cupsFinishDocument(http->get(), printer.c_str());
  if (!written || finished > IPP_STATUS_OK_CONFLICTING) {
    auto failed = fail_with_last_error();
    cupsCancelJob2(http->get(), printer.c_str(), job, 0);
    return failed;
  }
  return {};
}

namespace {

class CupsDevice : public PrinterDevice {
 public:
  CupsDevice(Connection http, std::unique_ptr<cups_dest_t, DestFree> dest)
      : m_http(std::move(http)), m_dest(std::move(dest)) {}
  ~CupsDevice() override {
    if (m_info != nullptr) cupsFreeDestInfo(m_info);
  }

  DeviceCaps caps() override {
    if (m_info == nullptr) m_info = cupsCopyDestInfo(m_http.get(), m_dest.get());
    if (m_info == nullptr) return {};
    DeviceCaps caps;
    resolution(caps);
    cups_size_t size{};
    if (caps.dpi_x > 0 && caps.dpi_y > 0 &&
        cupsGetDestMediaDefault(m_http.get(), m_dest.get(), m_info, 0, &size)) {
      // The media size is in hundredths of a millimetre.
      caps.physical_width = static_cast<int32_t>(std::lround(size.width / 2540.0 * caps.dpi_x));
      caps.physical_height = static_cast<int32_t>(std::lround(size.length / 2540.0 * caps.dpi_y));
    }
    return caps;
  }

 private:
  void resolution(DeviceCaps& caps) {
    ipp_attribute_t* attr = cupsFindDestDefault(m_http.get(), m_dest.get(), m_info, "printer-resolution");
    if (attr == nullptr)
      attr = cupsFindDestSupported(m_http.get(), m_dest.get(), m_info, "printer-resolution");
    if (attr == nullptr || ippGetValueTag(attr) != IPP_TAG_RESOLUTION) return;
    int y = 0;
    ipp_res_t units = IPP_RES_PER_INCH;
    int x = ippGetResolution(attr, 0, &y, &units);
    double per_inch = units == IPP_RES_PER_CM ? 2.54 : 1.0;
    caps.dpi_x = static_cast<int32_t>(std::lround(x * per_inch));
    caps.dpi_y = static_cast<int32_t>(std::lround(y * per_inch));
  }

  Connection m_http;
  std::unique_ptr<cups_dest_t, DestFree> m_dest;
  cups_dinfo_t* m_info = nullptr;
};

}  // namespace

common::Result<std::unique_ptr<PrinterDevice>> CupsPrinterDevices::open(const std::string& printer) {
  auto http = connect(m_server);
  if (!http) return tl::unexpected(http.error());
  std::unique_ptr<cups_dest_t, DestFree> dest(cupsGetNamedDest(http->get(), printer.c_str(), nullptr));
  if (!dest) return common::fail(cupsLastErrorString());
  return std::unique_ptr<PrinterDevice>(std::make_unique<CupsDevice>(std::move(*http), std::move(dest)));
}

}  // namespace platform
