#pragma once
// What the spooler and the printer devices share over CUPS: a connection to the server, a queue
// by name, and one document handed to a queue as a job of its own.
#include <cups/cups.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace platform::cups {

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

struct DestFree {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
using Dest = std::unique_ptr<cups_dest_t, DestFree>;

// `server`: a host name, "host:port" or the path of the server's socket; none for the user's
// configured server.
common::Result<Connection> connect(const std::optional<std::string>& server);

// Creates a job on the queue and sends the document in one request of that format; a job whose
// document did not arrive whole is cancelled. Errors are the server's texts.
common::Result<void> submit_document(http_t* http, const std::string& printer,
                                     const std::string& document_name, const char* format,
                                     std::string_view data);

}  // namespace platform::cups
