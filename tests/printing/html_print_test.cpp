// HTML printing: the print-html route, the print window it opens on the headless host, the page
// that window fetches once, and the print request of every finished load.
#include <gtest/gtest.h>

#include <regex>

#include "app/windows/prints.h"
#include "printing/html_print.h"
#include "server/print_document.h"
#include "server/router.h"
#include "support/test_app.h"

namespace {

const std::string INVALID_ES = R"({"error":"Solicitud inválida."})";
const std::string INVALID_EN = R"({"error":"Invalid request."})";

// A request of the web client working in English.
const http::Headers ENGLISH = [] {
  http::Headers headers;
  headers.add("x-vq-language", "en");
  return headers;
}();

// Built through the JSON library so that quotes and line breaks in the document are escaped in the
// body.
std::string html_body(const std::string& html) {
  return server::Json{{"html", html}}.dump();
}

std::string wrapped(const std::string& html) {
  return std::string(server::PRINT_DOCUMENT_PAGE.before) + html +
         std::string(server::PRINT_DOCUMENT_PAGE.after);
}

class HtmlPrinting : public ::testing::Test {
 protected:
  http::Answer print_html(std::string body, http::Headers headers = {}) {
    return t.post("/api/desktop/print-html", std::move(body), std::move(headers));
  }
  // Filters by the label prefix, as the host may hold other windows too. Callers do not rely on
  // the order of the labels.
  std::vector<std::string> print_windows() {
    std::vector<std::string> labels;
    for (const std::string& label : t.host->window_labels()) {
      if (label.starts_with("print-")) labels.push_back(label);
    }
    return labels;
  }
  // The identifier of a print window, from its label.
  static std::string id_of(const std::string& label) { return label.substr(6); }
  // Documents stored and not yet fetched. The Prints state may not be registered yet, which counts
  // as none.
  size_t waiting() {
    auto prints = t.app->states().try_get<windows::Prints>();
    return prints ? prints->documents.with([](auto& d) { return d.size(); }) : 0;
  }

  test::TestApp t;
};

TEST_F(HtmlPrinting, ADocumentOpensItsOwnPrintWindow) {
  http::Answer answer = print_html(html_body("<p>Factura 1</p>"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"ok":true})");
  ASSERT_EQ(print_windows().size(), 1u);
  std::string label = print_windows()[0];
  // A lowercase version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      label, std::regex("print-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << label;

  auto window = t.host->window(label);
  ASSERT_TRUE(window);
  const platform::WindowOptions& options = window->options;
  // The same identifier names the window and the document, so the label is enough to find the page
  // to fetch.
  EXPECT_EQ(options.url, "vq://localhost/_print/" + id_of(label));
  EXPECT_EQ(options.title, "Ventaro");
  EXPECT_EQ(options.width, 420);
  EXPECT_EQ(options.height, 640);
  EXPECT_TRUE(options.visible);
  EXPECT_TRUE(t.host->is_visible(label));
  EXPECT_FALSE(options.min_width);
  EXPECT_FALSE(options.min_height);
  // Only the page-load handler: links, new windows and downloads keep the webview's defaults.
  EXPECT_TRUE(options.on_page_load);
  EXPECT_FALSE(options.on_navigation);
  EXPECT_FALSE(options.on_new_window);
  EXPECT_FALSE(options.on_download);
}

TEST_F(HtmlPrinting, EveryFinishedLoadAsksForThePrintDialog) {
  ASSERT_EQ(print_html(html_body("<p>x</p>")).status, 200);
  std::string label = print_windows()[0];
  // Opening the window does not print by itself; the request comes with the finished load.
  EXPECT_EQ(t.host->window(label)->print_requests, 0);
  t.host->finish_load(label);
  EXPECT_EQ(t.host->window(label)->print_requests, 1);
  // A reload asks again.
  t.host->finish_load(label);
  EXPECT_EQ(t.host->window(label)->print_requests, 2);
  // A started load asks nothing; a print request for a window that is gone is dropped.
  windows::print_when_loaded(*t.host, label, platform::PageLoad::Started);
  windows::print_when_loaded(*t.host, "print-gone", platform::PageLoad::Finished);
  EXPECT_EQ(t.host->window(label)->print_requests, 2);
}

TEST_F(HtmlPrinting, EachWindowFetchesItsOwnDocumentOnceUnescaped) {
  const std::string first = "<h1>Recibo &amp; factura</h1><script>alert(1)</script>\n<p>ñ €</p>";
  const std::string second = "<table><tr><td>2</td></tr></table>";
  ASSERT_EQ(print_html(html_body(first)).status, 200);
  std::string first_label = print_windows()[0];
  ASSERT_EQ(print_html(html_body(second)).status, 200);
  ASSERT_EQ(print_windows().size(), 2u);
  // The position of the new label in the list is not assumed: the second window is whichever one
  // is not the first.
  std::string second_label = print_windows()[0] == first_label ? print_windows()[1] : print_windows()[0];
  EXPECT_NE(first_label, second_label);

  for (const auto& [label, html] : {std::pair{first_label, first}, std::pair{second_label, second}}) {
    SCOPED_TRACE(label);
    http::Answer page = t.get("/_print/" + id_of(label));
    EXPECT_EQ(page.status, 200);
    // The markup comes back byte for byte between the fixed head and tail, so the &amp; is not
    // escaped again and the script element is still in the text.
    EXPECT_EQ(page.body, wrapped(html));
    EXPECT_EQ(*page.headers.find("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(*page.headers.find("cache-control"), "no-store");
    // With default-src 'none' and no script-src, a browser runs no script of the document, even
    // though its text is delivered. The inline style exception is what lets the page's own style
    // element apply.
    EXPECT_EQ(*page.headers.find("content-security-policy"),
              "default-src 'none'; style-src 'unsafe-inline'; img-src 'self' data:");
  }
  EXPECT_TRUE(wrapped(first).starts_with(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Ventaro</title><style>@page{margin:4mm}"
      "body{margin:12px;font-family:ui-monospace,Menlo,monospace;font-size:12px;color:#000}</style></"
      "head><body>"
      "<h1>Recibo &amp; factura</h1><script>"));
  EXPECT_TRUE(wrapped(first).ends_with("<p>ñ €</p></body></html>"));

  // A reload finds the document gone.
  http::Answer again = t.get("/_print/" + id_of(first_label));
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, R"({"error":"No encontrado."})");
  EXPECT_EQ(t.get("/_print/" + id_of(second_label), ENGLISH).body, R"({"error":"Not found."})");
  // Each document left the store when its window fetched it; the repeated fetches added nothing.
  EXPECT_EQ(waiting(), 0u);
}

TEST_F(HtmlPrinting, UnknownDocumentsAreNotFound) {
  // Before any document, nothing is even registered.
  EXPECT_EQ(t.get("/_print/0b7c1e0e-3f5a-4b8e-9a77-1f2d3c4b5a69").status, 404);
  ASSERT_EQ(print_html(html_body("<p>x</p>")).status, 200);
  std::string id = id_of(print_windows()[0]);
  // The identifier is compared as exact text, so the same one in capitals is unknown.
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An empty identifier, a trailing slash and an encoded leading space are not trimmed or repaired
  // into the real one.
  for (const std::string& path :
       {std::string("/_print/"), "/_print/" + upper, "/_print/" + id + "/", "/_print/%20" + id}) {
    SCOPED_TRACE(path);
    http::Answer answer = t.get(path, ENGLISH);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, R"({"error":"Not found."})");
  }
  // The exact path still serves the page, so none of the near misses used up the document.
  EXPECT_EQ(t.get("/_print/" + id).status, 200);
}

// Taking a document must find and remove it in one step. If these were separate, both fetches
// could find it and more than 20 answers would be 200.
TEST_F(HtmlPrinting, TwoFetchesAtOnceGiveTheDocumentToOne) {
  constexpr int DOCUMENTS = 20;
  for (int i = 0; i < DOCUMENTS; ++i)
    ASSERT_EQ(print_html(html_body("<p>" + std::to_string(i) + "</p>")).status, 200);
  std::vector<std::future<http::Answer>> answers;
  for (const std::string& label : print_windows()) {
    for (int copy = 0; copy < 2; ++copy) {
      // Starts the request on the runtime's executor without waiting, so both copies are under way
      // before any answer is read. Calling t.get here would run them one after the other.
      answers.push_back(asio::co_spawn(
          t.runtime->executor(),
          server::route(t.app, t.server, http::Request{"GET", "/_print/" + id_of(label), {}, {}}),
          asio::use_future));
    }
  }
  int served = 0, not_found = 0;
  for (auto& answer : answers) {
    // The limit turns a request that never finishes into a failure instead of a hanging test.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    int status = answer.get().status;
    served += status == 200;
    not_found += status == 404;
  }
  // 20 documents fetched twice make 40 answers: one 200 and one 404 for each document.
  EXPECT_EQ(served, DOCUMENTS);
  EXPECT_EQ(not_found, DOCUMENTS);
}

TEST_F(HtmlPrinting, BadBodiesAndDocumentsAreInvalidRequests) {
  const size_t max = printing::MAX_PRINT_HTML_BYTES;
  // Repeats a text of several bytes, which the std::string fill constructor cannot do. "ñ" takes
  // two bytes in UTF-8, so max / 2 of them reach the bound with half as many letters.
  auto repeat = [](std::string_view text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
  };
  struct Case {
    std::string name;
    std::string body;
    int status;
  };
  // The bound applies to the decoded html value, not to the whole body, which is longer by its
  // JSON wrapping. For a repeated member the last one counts, so the 5 before the valid text does
  // no harm.
  for (const Case& c : std::vector<Case>{
           {"the largest document", html_body(std::string(max, 'a')), 200},
           {"one byte more", html_body(std::string(max + 1, 'a')), 400},
           // The bound counts bytes: two a letter here.
           {"the largest document in two-byte letters", html_body(repeat("ñ", max / 2)), 200},
           {"and one byte more", html_body(repeat("ñ", max / 2) + "a"), 400},
           {"other members ignored", R"({"copies":2,"html":"<p>x</p>","to":null})", 200},
           {"the last of two", R"({"html":5,"html":"<p>x</p>"})", 200},
           {"empty document", R"({"html":""})", 400},
           {"html as a number", R"({"html":5})", 400},
           {"html as null", R"({"html":null})", 400},
           {"no html", R"({"text":"<p>x</p>"})", 400},
           {"an array", R"(["<p>x</p>"])", 400},
           {"a text", R"("<p>x</p>")", 400},
           {"not json", "<p>x</p>", 400},
           {"text after the value", R"({"html":"<p>x</p>"}x)", 400},
       }) {
    SCOPED_TRACE(c.name);
    // Valid cases leave their windows open, so a refusal is checked against the count just before
    // it, not against zero.
    size_t before = print_windows().size();
    http::Answer answer = print_html(c.body, ENGLISH);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(answer.body, INVALID_EN);
      EXPECT_EQ(print_windows().size(), before);
    }
  }
  // Without the language header the same refusal comes in Spanish.
  EXPECT_EQ(print_html("not json").body, INVALID_ES);
}

// The document is stored before the window is opened, and a failed open does not take it back: no
// window is listed, yet one document is waiting.
TEST_F(HtmlPrinting, AWindowThatCannotBeBuiltIsAnInvalidRequestAndKeepsItsDocument) {
  t.host->fail_next_opens(1, "no display");
  http::Answer answer = print_html(html_body("<p>x</p>"));
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, INVALID_ES);
  EXPECT_TRUE(print_windows().empty());
  EXPECT_EQ(waiting(), 1u);
  // Only one failure was armed, so the next request opens its window normally.
  EXPECT_EQ(print_html(html_body("<p>y</p>")).status, 200);
}

}  // namespace
