#pragma once
// Raw delivery of a ticket's byte stream to the ticket printer: a spooler job, a TCP connection or
// a serial port. Every call blocks; they run on the runtime's blocking pool.
#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/serial_ports.h"
#include "platform/spooler.h"
#include "printing/settings.h"
#include "server/answers.h"

namespace printing {

// The spooler's name of the documents the program prints: the product name.
inline constexpr const char* DOCUMENT_NAME = "Ventaro";

struct RawJob {
  std::string data;  // the whole stream, sent unchanged
  Target target;
  server::Lang lang = server::Lang::Other;  // of every failure text: English for En, else Spanish
};

}  // namespace printing

namespace printing::device {

inline constexpr std::chrono::milliseconds CONNECT_LIMIT{5000};
inline constexpr std::chrono::milliseconds SEND_TIMEOUT{20000};
inline constexpr std::chrono::milliseconds SERIAL_TIMEOUT{20000};

// "The printer {name} did not take the job: {err}" in the job's language, {err} being what the
// system said, without trailing white space.
std::string refused_text(const std::string& name, std::string_view err, server::Lang lang);

// Nothing on success, else the failure text in the job's language.
common::Result<void, std::string> send_raw(const RawJob& job, platform::Spooler& spooler,
                                           platform::SerialPorts& serial_ports);

common::Result<void, std::string> send_to_spooler(platform::Spooler& spooler, const std::string& name,
                                                  std::string_view data, server::Lang lang);
// The first address the host resolves to only. The job gives up when the printer takes no byte for
// `stall`, counted over the sending and the wait for its acknowledgements together. What the printer
// sends is read and dropped until it has acknowledged the whole stream; it may keep its side open.
common::Result<void, std::string> send_to_network(const std::string& host, uint16_t port,
                                                  std::string_view data, server::Lang lang,
                                                  std::chrono::milliseconds stall = SEND_TIMEOUT);
// The stored path is opened as it stands. The write and the final drain each give up when the port
// takes or sends nothing for `stall`.
common::Result<void, std::string> send_to_serial(platform::SerialPorts& ports, const std::string& path,
                                                 uint32_t baud, std::string_view data, server::Lang lang,
                                                 std::chrono::milliseconds stall = SERIAL_TIMEOUT);

}  // namespace printing::device
