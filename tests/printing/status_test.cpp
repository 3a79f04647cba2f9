// The printer status and list: display texts, the label paper size from the driver's figures, the
// spooler's printers with the default, and the serial ports' labels.
#include <gtest/gtest.h>

#include "platform/testing/fake_printer_devices.h"
#include "platform/testing/fake_serial_ports.h"
#include "platform/testing/fake_spooler.h"
#include "printing/status.h"

namespace {

using platform::DeviceCaps;
using platform::SerialPortInfo;
using platform::SerialTransport;
using printing::Settings;
using printing::Target;

TEST(TargetText, NamesThePrinterAsTheUserKnowsIt) {
  struct Case {
    Target target;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{Target{Target::System{"Caja 1"}}, "Caja 1"},
                                         {Target{Target::Serial{"/dev/ttyUSB0", 9600}}, "/dev/ttyUSB0"},
                                         {Target{Target::Network{"10.0.0.7", 9100}}, "10.0.0.7"},
                                         {Target{Target::Network{"10.0.0.7", 9101}}, "10.0.0.7:9101"},
                                         {Target{Target::Network{" h ", 1}}, " h :1"}}) {
    // Names the row in a failure message, since EXPECT_EQ lets the loop go on to the remaining
    // rows.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(printing::target_text(c.target), c.text);
  }
}

struct SizeCase {
  std::string name;
  DeviceCaps caps;
  // Empty where label_size must refuse the figures and give no size at all.
  std::optional<std::pair<double, double>> size;  // width, height in mm
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SizeCase. The suite is instantiated without a name generator, so the tests are numbered and this
// text is what ties a number to its row.
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.name;
}

class LabelSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LabelSize, IsTheDriversPaperWhenPlausible) {
  auto size = printing::label_size(GetParam().caps);
  // ASSERT and not EXPECT: a mismatch must end the test here, because the lines below dereference
  // both optionals. When both are empty the next line returns.
  ASSERT_EQ(size.has_value(), GetParam().size.has_value());
  if (!size) return;
  EXPECT_DOUBLE_EQ(size->width_mm, GetParam().size->first);
  EXPECT_DOUBLE_EQ(size->height_mm, GetParam().size->second);
}

// The caps are width and height in dots, then dots per inch across and down. Each side is dots /
// dpi * 25.4: {600, 203, 300, 203} gives 600 / 300 * 25.4 = 50.8 mm by 25.4 mm. At 254 dpi ten
// dots make one millimetre, so 95 dots are 9.5 mm, just allowed, and 94 are 9.4 mm, refused. Four
// by six inches is 101.6 mm on its shorter side, above the 100.5 bound. A zero dpi, a zero width
// or a negative width gives no size.
INSTANTIATE_TEST_SUITE_P(
    Table, LabelSize,
    ::testing::Values(
        SizeCase{"two_by_one_inch", {406, 203, 203, 203}, std::pair{50.8, 25.4}},
        SizeCase{"turned_is_not_swapped", {203, 406, 203, 203}, std::pair{25.4, 50.8}},
        SizeCase{"each_direction_its_own_dpi", {600, 203, 300, 203}, std::pair{50.8, 25.4}},
        SizeCase{"four_by_six_inch", {812, 1218, 203, 203}, std::nullopt},
        SizeCase{"dpi_down_zero", {406, 203, 203, 0}, std::nullopt},
        SizeCase{"width_zero", {0, 203, 203, 203}, std::nullopt},
        SizeCase{"negative", {-406, 203, 203, 203}, std::nullopt},
        SizeCase{"sheet", {2480, 3508, 300, 300}, std::nullopt},
        // shorter 9.5 to 100.5 mm, longer 19.5 to 120.5 mm, bounds included
        SizeCase{"shortest_side_at_its_bound", {95, 200, 254, 254}, std::pair{9.5, 20.0}},
        SizeCase{"shorter_too_small", {94, 200, 254, 254}, std::nullopt},
        SizeCase{"longer_too_small", {95, 194, 254, 254}, std::nullopt},
        SizeCase{"longer_just_inside", {95, 1204, 254, 254}, std::pair{9.5, 1204 / 254.0 * 25.4}},
        SizeCase{"longer_too_large", {95, 1206, 254, 254}, std::nullopt},
        SizeCase{"shorter_at_its_upper_bound", {1005, 1100, 254, 254}, std::pair{100.5, 1100 / 254.0 * 25.4}},
        SizeCase{"shorter_too_large", {1006, 1100, 254, 254}, std::nullopt}));

// GoogleTest builds a new fixture for each test, so choices and fake devices never carry over from
// one to the next.
class PrinterStatus : public ::testing::Test {
 protected:
  // The empty Settings means that nothing is chosen until a test calls choose.
  PrinterStatus() : state(io.get_executor(), "printers.json", Settings{}) {}
  // Replaces the settings whole instead of merging: a part left out of the argument ends up unset.
  void choose(Settings settings) {
    state.settings.with([&](Settings& s) { s = std::move(settings); });
  }

  // Must stay declared above state: members are built in declaration order, and state takes its
  // executor from this context. Destruction runs in reverse, so the context also outlives state.
  asio::io_context io;
  printing::State state;
  platform::testing::FakePrinterDevices devices;
  platform::testing::FakeSpooler spooler;
  platform::testing::FakeSerialPorts ports;
};

TEST_F(PrinterStatus, NothingChosen) {
  // A part that is not chosen is still present as null, so a reader finds the same keys every
  // time. The members come out in alphabetical order, and the comparison is on the exact text.
  EXPECT_EQ(printing::printer_status(state, devices).dump(),
            R"({"labels":null,"os":"linux","page":null,"ticket":null})");
  // The list has the members of the status plus the stored settings and the two device lists. With
  // no devices those lists are empty arrays, not null.
  EXPECT_EQ(printing::device::list_printers(state, spooler, ports, devices).dump(),
            R"({"labels":null,"os":"linux","page":null,"serial":[],)"
            R"("settings":{"labels":null,"page":null,"ticket":null},"system":[],"ticket":null})");
}

TEST_F(PrinterStatus, ReportsTheChoicesAndTheLabelSizeButNotTheCut) {
  // The dots value of 100 must come back unchanged in the status, neither corrected nor refused.
  choose(Settings{printing::Ticket{.target = Target{Target::Network{"10.0.0.7", 9101}},
                                   .mode = printing::TicketMode::Driver,
                                   .dots = 100,  // as a hand-edited file may hold
                                   .cut = false,
                                   .auto_after_sale = false,
                                   .copies = 2},
                  printing::Page{"Hojas"}, printing::Labels{"Zebra", true}});
  // 406 and 203 dots at 203 dpi are 50.8 by 25.4 mm. The status gives them in that order although
  // flip is true, so flipping does not swap the sides.
  devices.set_caps("Zebra", DeviceCaps{406, 203, 203, 203});
  EXPECT_EQ(
      printing::printer_status(state, devices).dump(),
      R"({"labels":{"flip":true,"height_mm":25.4,"label":"Zebra","width_mm":50.8},"os":"linux",)"
      R"("page":{"label":"Hojas"},)"
      R"("ticket":{"auto_after_sale":false,"copies":2,"dots":100,"label":"10.0.0.7:9101","mode":"driver"}})");

  // The list's settings carry the cut.
  auto list = printing::device::list_printers(state, spooler, ports, devices);
  EXPECT_EQ(list["settings"]["ticket"]["cut"], false);
}

TEST_F(PrinterStatus, ALabelPrinterWithoutADeviceHasNoSize) {
  // No caps are set for "Gone", so both measures are null while the label and the flip choice are
  // still reported.
  choose(Settings{.labels = printing::Labels{"Gone", false}});
  EXPECT_EQ(printing::printer_status(state, devices)["labels"].dump(),
            R"({"flip":false,"height_mm":null,"label":"Gone","width_mm":null})");
}

TEST_F(PrinterStatus, ListsTheSpoolersPrintersWithTheDefaultMarked) {
  // The answer keeps the order in which the spooler names its printers; the default is marked in
  // place and not moved to the front.
  spooler.set_printers({"Caja", "Oficina", "Zebra"}, "Oficina");
  EXPECT_EQ(
      printing::device::list_printers(state, spooler, ports, devices)["system"].dump(),
      R"([{"default":false,"name":"Caja"},{"default":true,"name":"Oficina"},{"default":false,"name":"Zebra"}])");

  // Without a default every entry still carries the member, as false.
  spooler.set_printers({"Caja", "Oficina"}, std::nullopt);
  EXPECT_EQ(printing::device::list_printers(state, spooler, ports, devices)["system"].dump(),
            R"([{"default":false,"name":"Caja"},{"default":false,"name":"Oficina"}])");

  // The default matches by the exact name only; a name no answer could carry is left out.
  spooler.set_printers({"oficina", "bad\xff", "Oficina "}, "Oficina");
  // "oficina" differs from the default in case and "Oficina " by its trailing space, so neither is
  // marked. The name with the byte 0xFF is not UTF-8 and cannot be written as JSON text; only that
  // entry is dropped and the rest of the list stays.
  EXPECT_EQ(printing::device::list_printers(state, spooler, ports, devices)["system"].dump(),
            R"([{"default":false,"name":"oficina"},{"default":false,"name":"Oficina "}])");

  // A failed listing becomes an empty array, not an error, so the rest of the answer still goes
  // out.
  spooler.fail_listing("the server is not running");
  auto list = printing::device::list_printers(state, spooler, ports, devices);
  EXPECT_EQ(list["system"].dump(), "[]");
}

TEST_F(PrinterStatus, LabelsSerialPortsByTheirKind) {
  // For a USB port the label is the first of the two texts, else the second, else "USB". An empty
  // first text counts as given, so ttyUSB3 gets an empty label and not its second text. Bluetooth
  // has a fixed word; native and unknown ports get an empty label. The entry /dev/tty.usbserial is
  // left out of the answer entirely, while paths such as /dev/ttyUSB0 stay.
  ports.set_ports({
      SerialPortInfo{"/dev/ttyUSB0", SerialTransport::Usb, "TM-T20III", "EPSON"},
      SerialPortInfo{"/dev/ttyUSB1", SerialTransport::Usb, std::nullopt, "Prolific"},
      SerialPortInfo{"/dev/ttyUSB2", SerialTransport::Usb, std::nullopt, std::nullopt},
      SerialPortInfo{"/dev/ttyUSB3", SerialTransport::Usb, "", "EPSON"},
      SerialPortInfo{"/dev/rfcomm0", SerialTransport::Bluetooth, std::nullopt, std::nullopt},
      SerialPortInfo{"/dev/ttyS0", SerialTransport::Native, std::nullopt, std::nullopt},
      SerialPortInfo{"/dev/tty.usbserial", SerialTransport::Usb, "duplicate", std::nullopt},
      SerialPortInfo{"/dev/ttyX", SerialTransport::Unknown, std::nullopt, std::nullopt},
  });
  EXPECT_EQ(printing::device::list_printers(state, spooler, ports, devices)["serial"].dump(),
            R"([{"label":"TM-T20III","path":"/dev/ttyUSB0"},{"label":"Prolific","path":"/dev/ttyUSB1"},)"
            R"({"label":"USB","path":"/dev/ttyUSB2"},{"label":"","path":"/dev/ttyUSB3"},)"
            R"({"label":"Bluetooth","path":"/dev/rfcomm0"},{"label":"","path":"/dev/ttyS0"},)"
            R"({"label":"","path":"/dev/ttyX"}])");

  // As with the spooler, a listing that fails reads as no ports.
  ports.fail_listing("no permission");
  EXPECT_EQ(printing::device::list_printers(state, spooler, ports, devices)["serial"].dump(), "[]");
}

}  // namespace
