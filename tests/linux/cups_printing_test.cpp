// The spooler and printer devices over a real CUPS server: a private cupsd started by the test with
// its own folders and socket, raw queues on socket:// devices drained by a loopback listener.
#include <gtest/gtest.h>

#include "linux/private_cups.h"
#include "platform/linux/cups_spooler.h"
#include "platform/testing/fake_serial_ports.h"
#include "printing/delivery.h"
#include "printing/escpos.h"
#include "printing/status.h"
#include "support/loopback_printer.h"
#include "support/temp_dir.h"

namespace {

using test::CupsPrinting;
using test::LABEL_PPD;

// A raster 576 dots wide takes 576 / 8 = 72 bytes a row, so 200 rows make 14,400 bytes. Counting
// modulo 256 goes through every byte value 56 times and then part of a 57th, so zero bytes,
// newlines and escape bytes are all in the stream, and a queue that filtered or cut it as text
// would change it.
std::string every_byte_raster() {
  std::string bits;
  for (int i = 0; i < 72 * 200; ++i) bits.push_back(static_cast<char>(i % 256));
  return printing::escpos::encode_raster(printing::Raster{576, 200, bits}, printing::escpos::Cut::Yes);
}

TEST_F(CupsPrinting, ARawJobArrivesAtThePrinterByteForByte) {
  test::LoopbackPrinter printer;
  add_raw_queue("testq", printer.port());
  platform::CupsSpooler spooler(cups->server());
  platform::testing::FakeSerialPorts no_ports;

  std::string stream = every_byte_raster();
  printing::RawJob job{.data = stream, .target = printing::Target{printing::Target::System{"testq"}}};
  auto sent = printing::device::send_raw(job, spooler, no_ports);
  ASSERT_TRUE(sent) << sent.error();
  std::string received = printer.received();
  // The sizes are compared first because two counts and the server's log tell more than a mismatch
  // would. The contents go through a plain true/false check, which keeps thousands of binary bytes
  // out of the failure output.
  EXPECT_EQ(received.size(), stream.size()) << cups->log();
  EXPECT_TRUE(received == stream);
}

TEST_F(CupsPrinting, AMissingQueueGivesTheSpoolerFailureText) {
  platform::CupsSpooler spooler(cups->server());
  platform::testing::FakeSerialPorts no_ports;
  for (bool english : {false, true}) {
    printing::RawJob job{.data = "\x1b@",
                         .target = printing::Target{printing::Target::System{"nosuch"}},
                         .lang = english ? server::Lang::En : server::Lang::Es};
    auto sent = printing::device::send_raw(job, spooler, no_ports);
    ASSERT_FALSE(sent);
    std::string prefix =
        english ? "The printer nosuch did not take the job: " : "La impresora nosuch no aceptó el trabajo: ";
    EXPECT_TRUE(sent.error().starts_with(prefix)) << sent.error();
    // Strictly longer than the prefix: the text must go on with a reason after the colon.
    EXPECT_GT(sent.error().size(), prefix.size()) << "the server's reason is missing";
  }
}

TEST_F(CupsPrinting, TheListShowsTheQueuesWithTheDefaultMarked) {
  // Port 1 only completes the device address. This test sends no job, so nothing has to listen
  // there.
  add_raw_queue("testq", 1);
  add_raw_queue("otherq", 1);
  platform::CupsSpooler spooler(cups->server());
  // Having no default is a success that holds nullopt, distinct from a failed query, so the result
  // is checked before it is dereferenced.
  auto no_default = spooler.default_printer();
  ASSERT_TRUE(no_default) << no_default.error().message;
  EXPECT_EQ(*no_default, std::nullopt);

  // The default is set after the same spooler has already answered that there is none, so the list
  // below must reflect the server's present state.
  ASSERT_TRUE(cups->lpadmin({"-d", "testq"})) << cups->lpadmin_log();
  asio::io_context io;
  printing::State state(io.get_executor(), cups->dir() / "printers.json", printing::Settings{});
  platform::testing::FakeSerialPorts no_ports;
  platform::CupsPrinterDevices devices(cups->server());
  auto list = printing::device::list_printers(state, spooler, no_ports, devices);
  // The comparison is on the exact text: otherq comes before testq although it was added second,
  // and the members of each object are in alphabetical order.
  EXPECT_EQ(list["system"].dump(), R"([{"default":false,"name":"otherq"},{"default":true,"name":"testq"}])");
}

TEST_F(CupsPrinting, TheLabelSizeComesFromTheQueuesMediaAndResolution) {
  add_driver_queue("labelq", LABEL_PPD);
  add_raw_queue("rawq", 1);

  platform::CupsPrinterDevices devices(cups->server());
  auto label = devices.open("labelq");
  ASSERT_TRUE(label) << label.error().message;
  // 406 dots at 203 per inch are 2 inches, the 50.8 mm expected below, and 203 dots are 1 inch, or
  // 25.4 mm.
  EXPECT_EQ((*label)->caps(), (platform::DeviceCaps{406, 203, 203, 203}));
  EXPECT_FALSE(devices.open("nosuch"));

  asio::io_context io;
  printing::State state(io.get_executor(), cups->dir() / "printers.json",
                        printing::Settings{.labels = printing::Labels{"labelq", false}});
  EXPECT_EQ(printing::printer_status(state, devices)["labels"].dump(),
            R"({"flip":false,"height_mm":25.4,"label":"labelq","width_mm":50.8})");
  // A raw queue reports no resolution: no size.
  state.settings.with([](printing::Settings& s) { s.labels = printing::Labels{"rawq", true}; });
  EXPECT_EQ(printing::printer_status(state, devices)["labels"].dump(),
            R"({"flip":true,"height_mm":null,"label":"rawq","width_mm":null})");
}

TEST(CupsUnreachable, AServerThatDoesNotRunGivesEmptyListsAndFailureTexts) {
  test::TempDir dir;
  // The folder is new and nothing creates this socket in it, so connecting fails without any
  // server being started.
  std::string nowhere = (dir.path() / "no.sock").string();
  platform::CupsSpooler spooler(nowhere);
  EXPECT_FALSE(spooler.printers());
  platform::CupsPrinterDevices devices(nowhere);
  EXPECT_FALSE(devices.open("testq"));
  auto sent = printing::device::send_to_spooler(spooler, "testq", "x", server::Lang::En);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with("The printer testq did not take the job: ")) << sent.error();
}

}  // namespace
