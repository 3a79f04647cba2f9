/*
 * Reports the chosen printers and the available ones as JSON. The status is built from one copy of
 * the settings plus the paper size asked of the label printer's driver; the list starts from that
 * status and adds the settings, the spooler's printers and the serial ports. Device, spooler and
 * port calls can block, so the routes run both on the blocking pool.
 */
#include "printing/status.h"

#include <algorithm>

#include "common/percent.h"
#include "printing/jobs.h"

namespace printing {

using nlohmann::json;

// Besides the status, raster_route names the printer with this in its answer. Host "cocina" gives
// "cocina" on port 9100 and "cocina:9101" on port 9101.
std::string target_text(const Target& target) {
  if (const auto* system = std::get_if<Target::System>(&target.value)) return system->name;
  if (const auto* serial = std::get_if<Target::Serial>(&target.value)) return serial->path;
  const auto& network = std::get<Target::Network>(target.value);
  if (network.port == 9100) return network.host;
  return network.host + ":" + std::to_string(network.port);
}

std::optional<LabelSize> label_size(const platform::DeviceCaps& caps) {
  // Also keeps the divisions below from dividing by zero.
  if (caps.physical_width < 1 || caps.physical_height < 1 || caps.dpi_x < 1 || caps.dpi_y < 1)
    return std::nullopt;
  // Dots over dots per inch give inches, and 25.4 makes them millimetres: 406 dots at 203 dpi are
  // 50.8 mm.
  double width = static_cast<double>(caps.physical_width) / caps.dpi_x * 25.4;
  double height = static_cast<double>(caps.physical_height) / caps.dpi_y * 25.4;
  // The limits apply to the sorted sides, so a turned label passes too; the result keeps the
  // driver's own width and height.
  double shorter = std::min(width, height);
  double longer = std::max(width, height);
  if (shorter < 9.5 || shorter > 100.5 || longer < 19.5 || longer > 120.5) return std::nullopt;
  return LabelSize{width, height};
}

json printer_status(State& state, platform::PrinterDevices& devices) {
  // Works on a copy, so the settings are not locked while the driver is opened, and the whole
  // status describes one state.
  Settings settings = current_settings(state);
  json status = json::object();
  status["os"] = OS_NAME;
  if (const auto& ticket = settings.ticket) {
    status["ticket"] = json{{"auto_after_sale", ticket->auto_after_sale},
                            {"copies", ticket->copies},
                            {"dots", ticket->dots},
                            {"label", target_text(ticket->target)},
                            {"mode", mode_text(ticket->mode)}};
  } else {
    status["ticket"] = nullptr;
  }
  status["page"] = settings.page ? json{{"label", settings.page->name}} : json(nullptr);
  if (const auto& labels = settings.labels) {
    std::optional<LabelSize> size;
    // If the printer cannot be opened or its size is implausible, the label printer is still
    // reported, with null for both measures.
    if (auto device = devices.open(labels->name)) size = label_size((*device)->caps());
    status["labels"] = json{{"flip", labels->flip},
                            {"height_mm", size ? json(size->height_mm) : json(nullptr)},
                            {"label", labels->name},
                            {"width_mm", size ? json(size->width_mm) : json(nullptr)}};
  } else {
    status["labels"] = nullptr;
  }
  return status;
}

std::string serial_port_label(const platform::SerialPortInfo& port) {
  switch (port.transport) {
    case platform::SerialTransport::Usb:
      if (port.usb_product) return *port.usb_product;
      if (port.usb_manufacturer) return *port.usb_manufacturer;
      return "USB";
    case platform::SerialTransport::Bluetooth:
      return "Bluetooth";
    // No useful name is known here; the list still shows the path beside the empty label.
    case platform::SerialTransport::Native:
    case platform::SerialTransport::Unknown:
      return "";
  }
  return "";
}

}  // namespace printing

namespace printing::device {

json list_printers(State& state, platform::Spooler& spooler, platform::SerialPorts& serial_ports,
                   platform::PrinterDevices& devices) {
  json list = printer_status(state, devices);
  // A second copy: a save that lands in between makes "settings" the newer of the two.
  list["settings"] = settings_json(current_settings(state));

  json system = json::array();
  if (auto printers = spooler.printers()) {
    // Stays empty when the default is unknown, and then compares unequal to each name, so no
    // printer is marked.
    std::optional<std::string> default_name;
    if (auto found = spooler.default_printer()) default_name = *found;
    for (const std::string& name : *printers) {
      if (!common::is_valid_utf8(name)) continue;  // a name no answer could carry
      system.push_back(json{{"default", default_name == name}, {"name", name}});
    }
  }
  list["system"] = std::move(system);

  json serial = json::array();
  if (auto ports = serial_ports.list()) {
    for (const platform::SerialPortInfo& port : *ports) {
      // The same ports appear once more under these names on some systems.
      if (port.name.starts_with("/dev/tty.") || !common::is_valid_utf8(port.name)) continue;
      // The label is only shown, so bad bytes in it may be replaced; the path identifies the port
      // and must be exact, hence the check above.
      serial.push_back(json{{"label", common::utf8_lossy(serial_port_label(port))}, {"path", port.name}});
    }
  }
  list["serial"] = std::move(serial);
  return list;
}

}  // namespace printing::device
