// The page route through the router: reading the body, the printer of each role, the pages'
// base64, and the answers of the page task on the recording device.
#include <gtest/gtest.h>

#include "common/crypto.h"
#include "printing/jobs.h"
#include "support/png_writer.h"
#include "support/test_app.h"

namespace {

using printing::Settings;
using printing::Target;
using printing::Ticket;
using printing::TicketMode;
using Kind = platform::testing::FakePrinterDevices::Call::Kind;

// The answers are compared with these bodies as whole strings, so a change of wording, spacing or
// member order in the route's JSON fails the tests.
const std::string INVALID_ES = R"({"error":"Solicitud inválida."})";
const std::string INVALID_EN = R"({"error":"Invalid request."})";
// Unlike the invalid-request text, the three texts about a printer that is not chosen have one
// language: the cases below expect them in Spanish even when the request asks for English.
const std::string NO_TICKETS = R"({"error":"No hay impresora de tickets elegida en esta computadora."})";
const std::string NO_LABELS = R"({"error":"No hay impresora de etiquetas elegida en esta computadora."})";
const std::string NO_SHEETS = R"({"error":"No hay impresora de hojas elegida en esta computadora."})";

// The route takes the standard form with its padding: "AA", which lacks the closing "==", is
// refused further down.
std::string b64(std::string_view bytes) {
  return common::base64_encode(bytes, common::Base64::Standard);
}

// Encoded once, at the first call, and then shared by the tests. Its 1600 rows are more than the
// 1218 that the fixture's printers can print, so a label or ticket made from it needs two bands.
const std::string& label_png() {
  static const std::string png = test::row_numbered_png(800, 1600);
  return png;
}

// Joins the text as it stands, without JSON escaping, so the role and the pages must hold no
// quotes or backslashes. An empty list gives "pages":[], which is a different case from leaving
// the member out.
std::string page_body(std::string to, const std::vector<std::string>& pages) {
  std::string body = R"({"to":")" + to + R"(","width_mm":50,"height_mm":25.4,"pages":[)";
  // The comma goes before every page but the first, so one page gives ["x"] and two give
  // ["x","y"].
  for (size_t i = 0; i < pages.size(); ++i) body += (i ? ",\"" : "\"") + pages[i] + "\"";
  return body + "]}";
}

class PageRoute : public ::testing::Test {
 protected:
  // The app and the test hold the same State object, so what choose() writes is what the route
  // reads on the next request. It starts with empty settings: until a test chooses a printer, no
  // role has one.
  PageRoute() {
    state =
        std::make_shared<printing::State>(t.runtime->executor(), t.dir.path() / "printers.json", Settings{});
    t.app->states().manage(state);
    // The three devices exist in every test, 812 by 1218 dots at 203 dpi. A refusal below
    // therefore comes from the settings and not from a printer that the system lacks.
    for (const char* name : {"Caja", "Zebra", "Hojas"}) {
      t.printer_devices->set_caps(name, platform::DeviceCaps{812, 1218, 203, 203});
    }
  }

  // Replaces the settings as a whole. A role chosen by an earlier case is gone unless the new
  // settings name it again.
  void choose(Settings settings) {
    state->settings.with([&](Settings& s) { s = std::move(settings); });
  }
  // The header is the one thing that tells an English request from a Spanish one. Without it the
  // answers come in Spanish.
  http::Answer page(std::string body, bool english = false) {
    http::Headers headers;
    if (english) headers.add("x-vq-language", "en");
    return t.post("/api/desktop/print/page", std::move(body), std::move(headers));
  }
  // Counts finished pages: a page that was started but not ended adds nothing. The comparison
  // gives a bool, which adds 0 or 1.
  size_t pages_drawn(const std::string& printer) {
    size_t pages = 0;
    for (const auto& call : t.printer_devices->calls(printer)) pages += call.kind == Kind::EndPage;
    return pages;
  }

  // Declared before state because state is built on this app's executor. Members are destroyed in
  // reverse order, so the fixture lets go of its reference to the state before the app goes.
  test::TestApp t;
  std::shared_ptr<printing::State> state;
};

TEST_F(PageRoute, EachRolePrintsOnItsPrinter) {
  // Each case sets its own role and no other, so a job sent to the wrong role's printer cannot
  // pass unnoticed.
  struct Case {
    std::string to;
    Settings settings;
    std::string printer;
  };
  // The page route prints tickets just with this pair, a system printer in driver mode. The other
  // pairs are refused with 409 in RefusalsBeforeAnythingIsPrinted.
  Ticket driver_ticket{.target = Target{Target::System{"Caja"}}, .mode = TicketMode::Driver};
  for (const Case& c :
       std::vector<Case>{{"ticket", Settings{.ticket = driver_ticket}, "Caja"},
                         {"labels", Settings{.labels = printing::Labels{"Zebra", true}}, "Zebra"},
                         {"page", Settings{.page = printing::Page{"Hojas"}}, "Hojas"}}) {
    SCOPED_TRACE(c.to);
    choose(c.settings);
    http::Answer answer = page(page_body(c.to, {b64(label_png())}));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"ok":true,"printer":")" + c.printer + "\"}");
    // Tickets and labels at 203 dpi: two bands; a sheet fitted to the paper: one page.
    EXPECT_EQ(pages_drawn(c.printer), c.to == "page" ? 1u : 2u);
  }
}

// Accepted bodies run through to the printer, so a 200 here also means that the page decoded and
// printed. The cases differ in the form of the JSON; the role is labels in each one that can be
// read.
TEST_F(PageRoute, BodiesAreReadStrictly) {
  choose(Settings{.labels = printing::Labels{"Zebra"}});
  const std::string p = b64(label_png());
  struct Case {
    std::string name;
    std::string body;
    int status;
  };
  // The array form goes by position: role, width, height, a fourth value that is skipped here as
  // text, then the pages. Five elements are needed, so three, two or six are refused. In the
  // object form pdf may be null but not a number, and -1.5e3 for the width shows that the form of
  // a number is checked and not its range.
  for (const Case& c : std::vector<Case>{
           {"object", page_body("labels", {p}), 200},
           {"members in any order, unknown ones skipped",
            R"({"pages":[")" + p +
                R"("],"copies":{"a":[1]},"pdf":null,"height_mm":1,"to":"labels","width_mm":2})",
            200},
           {"numbers in any form",
            R"({"to":"labels","width_mm":-1.5e3,"height_mm":0.25,"pages":[")" + p + R"("]})", 200},
           {"array of five", R"(["labels",50,25,"ignored",[")" + p + R"("]])", 200},
           {"white space around", " \n" + page_body("labels", {p}) + "\t\r\n", 200},
           {"array of three: no pages", R"(["labels",50,25])", 400},
           {"array of two", R"(["labels",50])", 400},
           {"array of six", R"(["labels",50,25,null,[")" + p + R"("],1])", 400},
           {"not json", "to=labels", 400},
           {"text after the value", page_body("labels", {p}) + "x", 400},
           {"width_mm as text", R"({"to":"labels","width_mm":"50","height_mm":25,"pages":[")" + p + R"("]})",
            400},
           {"width_mm absent", R"({"to":"labels","height_mm":25,"pages":[")" + p + R"("]})", 400},
           {"pdf as a number",
            R"({"to":"labels","width_mm":50,"height_mm":25,"pdf":1,"pages":[")" + p + R"("]})", 400},
           {"pages null", R"({"to":"labels","width_mm":50,"height_mm":25,"pages":null})", 400},
           {"a page that is no text", R"({"to":"labels","width_mm":50,"height_mm":25,"pages":[1]})", 400},
           {"a member twice",
            R"({"to":"labels","to":"labels","width_mm":50,"height_mm":25,"pages":[")" + p + R"("]})", 400},
           {"to as a number", R"({"to":1,"width_mm":50,"height_mm":25,"pages":[")" + p + R"("]})", 400},
       }) {
    SCOPED_TRACE(c.name);
    // Sent as English throughout, so the refusals are compared with the one English text.
    http::Answer answer = page(c.body, true);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 400) {
      EXPECT_EQ(answer.body, INVALID_EN);
    }
  }
}

// The cases fix the order of the checks: first the role, then its printer, then the pages. A known
// role without a printer gives 409 even when its page is "not base64!", while an unknown role
// gives 400 whatever is chosen.
TEST_F(PageRoute, RefusalsBeforeAnythingIsPrinted) {
  const std::string p = b64(label_png());
  Settings labels_only{.labels = printing::Labels{"Zebra"}};
  Settings sheets_only{.page = printing::Page{"Hojas"}};
  struct Case {
    std::string name;
    Settings settings;
    std::string body;
    bool english;
    int status;
    std::string answer;
  };
  // A label printer is set beside the ticket printer, so these cases also show that a ticket is
  // not sent to the label printer when its own cannot be used.
  auto ticket = [](Target target, TicketMode mode) {
    return Settings{.ticket = Ticket{.target = std::move(target), .mode = mode},
                    .labels = printing::Labels{"Zebra"}};
  };
  // Role names are matched with their case: "Labels" is refused although a label printer is
  // chosen. In the case with "AAA" good pages stand on both sides of the bad one, and the whole
  // request is still refused.
  for (const Case& c : std::vector<Case>{
           {"unknown role in capitals", labels_only, page_body("Labels", {p}), false, 400, INVALID_ES},
           {"unknown role", sheets_only, page_body("sheet", {p}), true, 400, INVALID_EN},
           {"no label printer", sheets_only, page_body("labels", {p}), false, 409, NO_LABELS},
           {"no label printer, English", sheets_only, page_body("labels", {p}), true, 409, NO_LABELS},
           {"no sheet printer", labels_only, page_body("page", {p}), true, 409, NO_SHEETS},
           {"no printer comes before the pages", labels_only, page_body("page", {"not base64!"}), false, 409,
            NO_SHEETS},
           {"ticket printer in escpos mode", ticket(Target{Target::System{"Caja"}}, TicketMode::Escpos),
            page_body("ticket", {p}), true, 409, NO_TICKETS},
           {"network ticket printer", ticket(Target{Target::Network{"10.0.0.9"}}, TicketMode::Driver),
            page_body("ticket", {p}), false, 409, NO_TICKETS},
           {"serial ticket printer", ticket(Target{Target::Serial{"/dev/ttyS0"}}, TicketMode::Driver),
            page_body("ticket", {p}), false, 409, NO_TICKETS},
           {"no ticket printer", labels_only, page_body("ticket", {p}), false, 409, NO_TICKETS},
           {"pages absent", labels_only, R"({"to":"labels","width_mm":50,"height_mm":25})", false, 400,
            INVALID_ES},
           {"no pages", labels_only, page_body("labels", {}), true, 400, INVALID_EN},
           {"one page not base64", labels_only, page_body("labels", {p, "AAA", p}), false, 400, INVALID_ES},
           {"a page without its padding", labels_only, page_body("labels", {"AA"}), false, 400, INVALID_ES},
       }) {
    SCOPED_TRACE(c.name);
    choose(c.settings);
    http::Answer answer = page(c.body, c.english);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
  }
  // Checked once after all the cases. An empty list means that no device was even opened, since
  // opening is recorded as a call too.
  for (const char* name : {"Caja", "Zebra", "Hojas"})
    EXPECT_TRUE(t.printer_devices->calls(name).empty()) << name;
}

// These pages are valid base64, so the route lets them through and the failure comes later, from
// decoding. That is why the status is 502 and not the 400 of a malformed body.
TEST_F(PageRoute, PagesThatAreNoPngFailTheWholeJobInTheTask) {
  choose(Settings{.labels = printing::Labels{"Zebra"}});
  const std::string p = b64(label_png());
  struct Case {
    std::string name;
    std::vector<std::string> pages;
    bool english;
    std::string prefix;
  };
  for (const Case& c : std::vector<Case>{
           {"second page not a PNG", {p, b64("GIF89a")}, false, "La impresora Zebra no aceptó el trabajo: "},
           {"second page not a PNG, English",
            {p, b64("GIF89a")},
            true,
            "The printer Zebra did not take the job: "},
           {"the empty page", {""}, false, "La impresora Zebra no aceptó el trabajo: "},
       }) {
    SCOPED_TRACE(c.name);
    http::Answer answer = page(page_body("labels", c.pages), c.english);
    EXPECT_EQ(answer.status, 502);
    // The text after the prefix is the decoder's own, so the test asks that there is some and does
    // not fix its wording.
    auto error = server::Json::parse(answer.body)["error"].get<std::string>();
    EXPECT_TRUE(error.starts_with(c.prefix)) << error;
    EXPECT_GT(error.size(), c.prefix.size()) << "the decoder's text is missing";
  }
  // The first page of two cases is good, yet nothing reached the printer: all the pages are
  // decoded before the device is opened.
  EXPECT_TRUE(t.printer_devices->calls("Zebra").empty());
}

TEST_F(PageRoute, AFailingPrinterAnswersItsTextInTheRequestLanguage) {
  choose(Settings{.page = printing::Page{"Hojas"}});
  using Step = platform::testing::FakePrinterDevices::Step;
  // The 1 stands for the first EndDoc, so the page itself is drawn and the job fails at its close.
  // The device's text is passed on as it is; just the sentence around it follows the request's
  // language.
  t.printer_devices->fail("Hojas", Step::EndDoc, 1, "The printer is not responding.");
  http::Answer answer = page(page_body("page", {b64(label_png())}), true);
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.body,
            R"({"error":"The printer Hojas did not take the job: The printer is not responding."})");

  // The first job already started a page on this printer, so the count here does not include it:
  // the 1 means the next start. The second job stops there, before it comes to EndDoc.
  t.printer_devices->fail("Hojas", Step::StartPage, 1, "Sin papel.");
  EXPECT_EQ(page(page_body("page", {b64(label_png())})).body,
            R"({"error":"La impresora Hojas no aceptó el trabajo: Sin papel."})");
}

}  // namespace
