// The printing routes through the router: dispatch, answers and their languages, saving the
// settings, and raster jobs delivered through the spooler and serial doubles.
#include <gtest/gtest.h>

#include <fstream>

#include "common/crypto.h"
#include "printing/escpos.h"
#include "printing/jobs.h"
#include "printing/status.h"
#include "server/router.h"
#include "support/run_sync.h"
#include "support/test_app.h"

namespace {

using printing::Settings;
using printing::Target;
using printing::Ticket;

// This text is expected for requests in either language, unlike the pair below.
const std::string NO_TICKET_PRINTER =
    R"({"error":"No hay impresora de tickets elegida en esta computadora."})";
const std::string INVALID_ES = R"({"error":"Solicitud inválida."})";
const std::string INVALID_EN = R"({"error":"Invalid request."})";

// Without this header the routes answer in Spanish, so passing empty headers is how the tests ask
// for that language.
http::Headers english() {
  http::Headers headers;
  headers.add("x-vq-language", "en");
  return headers;
}

// Size and bits are not checked against each other, which lets a test send a job that does not
// match. The base64 alphabet has no character that JSON must escape, so the text goes between the
// quotes as it is. Bits holding a zero byte must come from a std::string, because a literal would
// end there.
std::string raster_body(uint32_t width, uint32_t height, std::string_view bits) {
  return R"({"width":)" + std::to_string(width) + R"(,"height":)" + std::to_string(height) + R"(,"data":")" +
         common::base64_encode(bits, common::Base64::Standard) + "\"}";
}

class PrintingRoutes : public ::testing::Test {
 protected:
  // Managing the state in the app is what makes the printing routes exist. The test keeps its own
  // pointer to the same object and can therefore set up and inspect what the routes see.
  PrintingRoutes() {
    state = std::make_shared<printing::State>(t.runtime->executor(), settings_path, Settings{});
    t.app->states().manage(state);
  }

  // Changes memory alone: the file is not written and the rules for settings are not applied.
  void choose(Settings settings) {
    state->settings.with([&](Settings& s) { s = std::move(settings); });
  }
  // Replaces the whole record, so a page or label printer chosen earlier is gone afterwards. The
  // ticket fields not named here keep the defaults of Ticket.
  void choose_ticket(Target target, bool cut = true,
                     printing::TicketMode mode = printing::TicketMode::Escpos) {
    choose(Settings{.ticket = Ticket{.target = std::move(target), .mode = mode, .cut = cut}});
  }
  http::Answer put(std::string body, http::Headers headers = {}) {
    return t.route({"PUT", "/api/desktop/printers", std::move(headers), std::move(body)});
  }
  http::Answer raster(std::string body, http::Headers headers = {}) {
    return t.post("/api/desktop/print/raster", std::move(body), std::move(headers));
  }

  test::TestApp t;
  // Built from t.dir, so it must stay declared after t, as members are initialised in the order of
  // declaration.
  std::filesystem::path settings_path = t.dir.path() / "roaming" / "test.ventaro.desktop" / "printers.json";
  std::shared_ptr<printing::State> state;
};

TEST_F(PrintingRoutes, DispatchesOnTheExactPathAndMethod) {
  struct Case {
    std::string method;
    std::string path;
    int status;
  };
  // A known path with another method gives 404, not 405. The trailing slash and "print-html" show
  // that neither a near match nor a shared prefix is enough.
  for (const Case& c : std::vector<Case>{{"GET", "/api/desktop/printers", 200},
                                         {"GET", "/api/desktop/printers/status", 200},
                                         {"POST", "/api/desktop/printers/status", 404},
                                         {"DELETE", "/api/desktop/printers", 404},
                                         {"PUT", "/api/desktop/print/raster", 404},
                                         {"GET", "/api/desktop/print/raster", 404},
                                         {"POST", "/api/desktop/print/other", 404},
                                         {"GET", "/api/desktop/printers/", 404},
                                         {"GET", "/api/desktop/print-html", 404}}) {
    SCOPED_TRACE(c.method + " " + c.path);
    http::Answer answer = t.route({c.method, c.path, english(), {}});
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(answer.body, R"({"error":"Not found."})");
    }
  }
}

// With the state managed and no printer chosen, the raster route answers 409 instead. The 404 here
// therefore comes from the missing state and not from the empty settings.
TEST_F(PrintingRoutes, WithoutThePrinterStateTheRoutesDoNotExist) {
  test::TestApp bare;
  EXPECT_EQ(bare.get("/api/desktop/printers").status, 404);
  EXPECT_EQ(bare.post("/api/desktop/print/raster", "{}").status, 404);
}

TEST_F(PrintingRoutes, ListAndStatusAnswerJson) {
  // The second argument names the default printer, which the list marks with "default":true.
  t.spooler->set_printers({"Caja", "Zebra"}, "Caja");
  t.serial_ports->set_ports(
      {platform::SerialPortInfo{"/dev/ttyUSB0", platform::SerialTransport::Usb, "TM", "EPSON"}});
  http::Answer list = t.get("/api/desktop/printers");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(*list.headers.find("content-type"), "application/json");
  // The list joins three sources: the saved settings, the system printers and the serial ports.
  // Members are in alphabetical order and empty roles are null, so the whole text can be compared.
  // The "os" value ties this expectation to a Linux build.
  EXPECT_EQ(list.body,
            R"({"labels":null,"os":"linux","page":null,"serial":[{"label":"TM","path":"/dev/ttyUSB0"}],)"
            R"("settings":{"labels":null,"page":null,"ticket":null},)"
            R"("system":[{"default":true,"name":"Caja"},{"default":false,"name":"Zebra"}],"ticket":null})");
  EXPECT_EQ(t.get("/api/desktop/printers/status").body,
            R"({"labels":null,"os":"linux","page":null,"ticket":null})");
}

TEST_F(PrintingRoutes, SavingWritesTheFileThenMemoryAndAnswersTheStatus) {
  // 406 dots at 203 per inch are 2 inches, or 50.8 mm, and 203 dots are 1 inch, or 25.4 mm. Those
  // are the label sizes expected in the answer.
  t.printer_devices->set_caps("Zebra", platform::DeviceCaps{406, 203, 203, 203});
  // The page role and several ticket fields are left out on purpose: the answer must show null for
  // the role and the defaults (576 dots, one copy) for the fields.
  std::string body = R"({"ticket":{"target":{"kind":"network","host":"10.0.0.7","port":9101},"cut":false},)"
                     R"("labels":{"name":"Zebra","flip":true}})";
  http::Answer answer = put(body, english());
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(
      answer.body,
      R"({"labels":{"flip":true,"height_mm":25.4,"label":"Zebra","width_mm":50.8},"os":"linux","page":null,)"
      R"("ticket":{"auto_after_sale":true,"copies":1,"dots":576,"label":"10.0.0.7:9101","mode":"escpos"}})");
  // The reader itself supplies the expected record, defaults included. It may be dereferenced
  // because the route has just accepted this same body.
  Settings saved = *printing::read_settings(body);
  EXPECT_EQ(printing::current_settings(*state), saved);
  std::ifstream file(settings_path, std::ios::binary);
  // The extra parentheses around the first iterator are needed; without them the line would
  // declare a function and not a string.
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The file holds the written form of the record, not the text of the request.
  EXPECT_EQ(bytes, printing::write_settings(saved));

  // {} clears every role, in the file too.
  ASSERT_EQ(put("{}").status, 200);
  EXPECT_EQ(printing::load_settings(settings_path), Settings{});
  EXPECT_EQ(printing::current_settings(*state), Settings{});
}

// A body that cannot be read gives 400 in the language asked for. Settings that read well but
// break a rule give 422 with the same Spanish text in both languages. Where several rules fail,
// the first one answers: 580 dots come before 3 copies, and the empty host before the driver mode.
TEST_F(PrintingRoutes, RefusalsAndTheirLanguages) {
  struct Case {
    std::string body;
    bool in_english;
    int status;
    std::string answer;
  };
  const std::string paper = R"({"error":"El ancho del papel no es válido."})";
  const std::string address = R"({"error":"Escribe la dirección IP de la impresora."})";
  for (const Case& c : std::vector<Case>{
           {"not json", false, 400, INVALID_ES},
           {"not json", true, 400, INVALID_EN},
           {R"({"page":{"name":"A"},"page":{"name":"B"}})", true, 400, INVALID_EN},
           {R"({"ticket":{"target":["system","A"],"dots":580,"copies":3}})", false, 422, paper},
           {R"({"ticket":{"target":["system","A"],"dots":580,"copies":3}})", true, 422, paper},
           {R"({"ticket":{"target":["network",""],"mode":"driver"}})", true, 422, address},
       }) {
    SCOPED_TRACE(c.body);
    http::Answer answer = put(c.body, c.in_english ? english() : http::Headers{});
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
  }
  // A refusal leaves both places as they were: no file appears and memory still has nothing
  // chosen.
  EXPECT_FALSE(std::filesystem::exists(settings_path));
  EXPECT_EQ(printing::current_settings(*state), Settings{});
}

TEST_F(PrintingRoutes, AFailedSaveKeepsTheSettingsInMemory) {
  Settings before{.page = printing::Page{"Hojas"}};
  choose(before);
  // The file's place is taken by a folder: the rename cannot replace it.
  std::filesystem::create_directories(settings_path / "inside");
  // The request asks for English, yet this message is expected in Spanish.
  http::Answer answer = put(R"({"page":{"name":"Otra"}})", english());
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, R"({"error":"No se pudo guardar la impresora."})");
  // Memory may change only after the file is in place. In the other order a failed save would
  // leave the running program with a printer that is lost at the next start.
  EXPECT_EQ(printing::current_settings(*state), before);
}

// Each save has two steps, the file and then memory. If two saves could interleave, the file might
// end with P5 and memory with P9.
TEST_F(PrintingRoutes, ConcurrentSavesLeaveTheFileAndMemoryAlike) {
  std::vector<std::future<http::Answer>> answers;
  for (int i = 0; i < 24; ++i) {
    std::string body = R"({"page":{"name":"P)" + std::to_string(i) + R"("}})";
    // use_future starts the coroutine without waiting for it, so all 24 requests are under way
    // before the first answer is collected.
    answers.push_back(asio::co_spawn(
        t.runtime->executor(),
        server::route(t.app, t.server, http::Request{"PUT", "/api/desktop/printers", {}, body}),
        asio::use_future));
  }
  for (auto& answer : answers) {
    // The time limit turns a deadlock between saves into a failure; get alone would block for
    // ever.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answer.get().status, 200);
  }
  // Which save finishes last is not fixed, so the two places are compared with each other and not
  // with a given name.
  EXPECT_EQ(printing::load_settings(settings_path), printing::current_settings(*state));
}

TEST_F(PrintingRoutes, RasterWithoutATicketPrinterIsAConflictBeforeTheBodyIsRead) {
  for (bool in_english : {false, true}) {
    // One body is unreadable and the other is a valid job. Equal answers show that the printer is
    // checked first, since "not json" would otherwise give 400.
    for (const std::string& body : {std::string("not json"), raster_body(8, 1, "\xff")}) {
      http::Answer answer = raster(body, in_english ? english() : http::Headers{});
      EXPECT_EQ(answer.status, 409);
      EXPECT_EQ(answer.body, NO_TICKET_PRINTER);
    }
  }
  // A label or sheet printer does not make a ticket printer.
  choose(Settings{.page = printing::Page{"P"}, .labels = printing::Labels{"L"}});
  EXPECT_EQ(raster(raster_body(8, 1, "\xff")).status, 409);
}

TEST_F(PrintingRoutes, RefusedRasterJobsAreInvalidRequests) {
  choose_ticket(Target{Target::System{"Caja"}});
  // The four bodies fail at different points: not JSON, a width that is no multiple of 8, one byte
  // where two rows need two, and "/w", which is the byte ff without its "==" padding. The client
  // gets the same answer for all of them.
  for (const std::string& body :
       {std::string("not json"), raster_body(12, 1, "\xff\xff"), raster_body(8, 2, "\xff"),
        std::string(R"({"width":8,"height":1,"data":"/w"})")}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(raster(body).body, INVALID_ES);
    http::Answer answer = raster(body, english());
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, INVALID_EN);
  }
  // None of the eight requests may reach the printer, not even in part.
  EXPECT_TRUE(t.spooler->documents().empty());
}

TEST_F(PrintingRoutes, RasterJobGoesRawToTheSpoolerWhateverTheMode) {
  // The bits start with a zero byte and run from 0 to 199, so a text-like treatment on the way to
  // the spooler would cut or alter them.
  std::string bits(2 * 100, '\0');
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<char>(i);
  // The driver mode must make no difference here: a raster job is already printer bytes.
  for (auto mode : {printing::TicketMode::Escpos, printing::TicketMode::Driver}) {
    choose_ticket(Target{Target::System{"Caja 1"}}, /*cut=*/false, mode);
    http::Answer answer = raster(raster_body(16, 100, bits));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"ok":true,"printer":"Caja 1"})");
  }
  auto documents = t.spooler->documents();
  ASSERT_EQ(documents.size(), 2u);
  std::string expected =
      printing::escpos::encode_raster(printing::Raster{16, 100, bits}, printing::escpos::Cut::No);
  for (const auto& document : documents) {
    EXPECT_EQ(document.printer, "Caja 1");
    EXPECT_EQ(document.name, "Ventaro");
    EXPECT_EQ(document.data, expected);
    // 100 rows of 2 bytes make two bands: 2 + 8 + 192 + 8 + 8 + 3 = 221, with no cut at the end.
    EXPECT_EQ(document.data.size(), 221u);
  }
}

TEST_F(PrintingRoutes, FailedDeliveriesAnswerTheTaskTextInTheRequestLanguage) {
  choose_ticket(Target{Target::System{"Caja"}});
  // The text ends in a line break, as a command's output often does. The answer must carry it
  // without the break.
  t.spooler->fail_writes("The printer or class does not exist.\n");
  http::Answer es = raster(raster_body(8, 1, "\x01"));
  EXPECT_EQ(es.status, 502);
  EXPECT_EQ(es.body,
            R"({"error":"La impresora Caja no aceptó el trabajo: The printer or class does not exist."})");
  http::Answer en = raster(raster_body(8, 1, "\x01"), english());
  EXPECT_EQ(en.body,
            R"({"error":"The printer Caja did not take the job: The printer or class does not exist."})");

  // The same raster body now takes the serial path, where opening the port is the first step that
  // can fail. The system's own text is kept untranslated inside either sentence.
  choose_ticket(Target{Target::Serial{"/dev/ttyUSB0", 19200}});
  t.serial_ports->fail_open("/dev/ttyUSB0", "No such file or directory");
  EXPECT_EQ(
      raster(raster_body(8, 1, "\x01"), english()).body,
      R"({"error":"The port /dev/ttyUSB0 could not be opened: No such file or directory. Check that the printer is on and paired."})");
  EXPECT_EQ(
      raster(raster_body(8, 1, "\x01")).body,
      R"({"error":"No se pudo abrir el puerto /dev/ttyUSB0: No such file or directory. Revisa que la impresora esté encendida y emparejada."})");
}

TEST_F(PrintingRoutes, SerialJobsAreWrittenAndFlushedAtTheChosenSpeed) {
  choose_ticket(Target{Target::Serial{"/dev/ttyUSB0", 19200}});
  http::Answer answer = raster(raster_body(8, 2, "\x0f\xf0"));
  EXPECT_EQ(answer.body, R"({"ok":true,"printer":"/dev/ttyUSB0"})");
  // The expected stream ends with the cut because choose_ticket asks for it by default. At 8 dots
  // wide each of the two bytes is one row.
  EXPECT_EQ(t.serial_ports->flushed("/dev/ttyUSB0"),
            printing::escpos::encode_raster(printing::Raster{8, 2, "\x0f\xf0"}, printing::escpos::Cut::Yes));
  EXPECT_EQ(t.serial_ports->baud("/dev/ttyUSB0"), 19200u);

  // Here the port still opens and the write fails, which has its own message, apart from the one
  // for a port that cannot be opened.
  t.serial_ports->fail_write("/dev/ttyUSB0", "Input/output error");
  EXPECT_EQ(raster(raster_body(8, 2, "\x0f\xf0")).body,
            R"({"error":"No se pudo escribir en el puerto /dev/ttyUSB0: Input/output error."})");
}

TEST(PrintTasks, AbnormalEndsAndAnswers) {
  test::TestApp t;
  // Starts the work on the runtime, waits for it through the coroutine and blocks the test until
  // the end is known.
  auto end_of = [&](printing::PrintWork work) {
    return test::run_sync(t.runtime->executor(), printing::await_print_task(printing::spawn_print_task(
                                                     *t.runtime, std::move(work))));
  };
  // The return type must be spelled out: a lambda that only throws would otherwise return void and
  // not fit the job's signature.
  printing::TaskEnd thrown =
      end_of([]() -> common::Result<void, std::string> { throw std::runtime_error("boom"); });
  // An exception in the job becomes a value, so the waiting route can still answer, here with 502.
  EXPECT_EQ(thrown.kind, printing::TaskEnd::Kind::EndedAbnormally);
  EXPECT_NE(thrown.text.find("boom"), std::string::npos);
  http::Answer answer = printing::task_answer(thrown, "Caja");
  EXPECT_EQ(answer.status, 502);

  printing::TaskEnd failed =
      end_of([]() -> common::Result<void, std::string> { return tl::unexpected(std::string("sin papel")); });
  EXPECT_EQ(failed.kind, printing::TaskEnd::Kind::Failed);
  // A job that reports its own failure has its text passed on unchanged, with nothing added around
  // it.
  EXPECT_EQ(printing::task_answer(failed, "Caja").body, R"({"error":"sin papel"})");
  EXPECT_EQ(printing::task_answer(end_of([] { return common::Result<void, std::string>{}; }), "Caja").body,
            R"({"ok":true,"printer":"Caja"})");
}

TEST(PrintTasks, AStartedJobRunsToItsEndWhenNobodyWaits) {
  test::TestApp t;
  // Declared outside the inner block because the job refers to it after the handle is gone.
  std::promise<void> ran;
  {
    printing::PrintTask dropped = printing::spawn_print_task(*t.runtime, [&ran] {
      // The pause makes it likely that the job is still running when the handle is dropped at the
      // end of the block. If dropping it cancelled the job, the promise would stay unset and the
      // wait below would run out.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ran.set_value();
      return common::Result<void, std::string>{};
    });
  }
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
