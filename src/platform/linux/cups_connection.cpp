/*
 * Opens connections to a CUPS server and hands documents to its queues. The caller owns the
 * connection from connect and lends it to submit_document, which creates the job, starts its
 * document, writes the data and finishes, in that order. Error texts come from CUPS's last error,
 * which a later call can replace.
 */
#include "platform/linux/cups_connection.h"

namespace platform::cups {

namespace {

common::Result<void> fail_with_last_error() {
  return common::fail(cupsLastErrorString());
}

}  // namespace

common::Result<Connection> connect(const std::optional<std::string>& server) {
  std::string host = server ? *server : std::string(cupsServer());
  http_t* http = httpConnect2(host.c_str(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), /*blocking=*/1,
                              /*msec=*/30000, nullptr);
  if (http == nullptr) return common::fail(cupsLastErrorString());
  return Connection(http);
}

common::Result<void> submit_document(http_t* http, const std::string& printer,
                                     const std::string& document_name, const char* format,
                                     std::string_view data) {
  int job = cupsCreateJob(http, printer.c_str(), document_name.c_str(), 0, nullptr);
  if (job == 0) return fail_with_last_error();
  if (cupsStartDocument(http, printer.c_str(), job, document_name.c_str(), format, /*last=*/1) !=
      HTTP_STATUS_CONTINUE) {
    // The text is taken before the cancel, which sets a last error of its own.
    auto failed = fail_with_last_error();
    cupsCancelJob2(http, printer.c_str(), job, 0);
    return failed;
  }
  bool written = cupsWriteRequestData(http, data.data(), data.size()) == HTTP_STATUS_CONTINUE;
  // Finishing reads the server's answer; after a failed write it holds the reason.
  ipp_status_t finished = cupsFinishDocument(http, printer.c_str());
  // Statuses up to this one are IPP's successes, including those with ignored or conflicting
  // attributes.
  if (!written || finished > IPP_STATUS_OK_CONFLICTING) {
    auto failed = fail_with_last_error();
    cupsCancelJob2(http, printer.c_str(), job, 0);
    return failed;
  }
  return {};
}

}  // namespace platform::cups
