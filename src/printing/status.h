#pragma once
// What is chosen (the printer status) and what can be chosen (the printer list).
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/printer_device.h"
#include "platform/serial_ports.h"
#include "platform/spooler.h"
#include "printing/state.h"

namespace printing {

// The platform the program runs on, as the status reports it.
#if defined(_WIN32)
inline constexpr const char* OS_NAME = "windows";
#elif defined(__APPLE__)
inline constexpr const char* OS_NAME = "macos";
#else
inline constexpr const char* OS_NAME = "linux";
#endif

// A system printer's name, a serial port's path, a network printer's host (with ":port" unless
// the port is 9100).
std::string target_text(const Target& target);

struct LabelSize {
  double width_mm = 0;
  double height_mm = 0;
};
// The paper size from the driver's figures, when they are all there and the size is plausible for
// a label: shorter side 9.5 to 100.5 mm, longer side 19.5 to 120.5 mm.
std::optional<LabelSize> label_size(const platform::DeviceCaps& caps);

// The chosen printers; the label paper size is read from the label printer's driver.
nlohmann::json printer_status(State& state, platform::PrinterDevices& devices);

// The label of a serial port in the list.
std::string serial_port_label(const platform::SerialPortInfo& port);

}  // namespace printing

namespace printing::device {

// The status, the current settings, the spooler's printers with the default marked, and the serial
// ports. A listing that fails gives an empty list.
nlohmann::json list_printers(State& state, platform::Spooler& spooler, platform::SerialPorts& serial_ports,
                             platform::PrinterDevices& devices);

}  // namespace printing::device
