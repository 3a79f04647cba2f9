// A cashier's day with the real program in a private desktop, against the fake backend's shop:
// the start through the updater window, signing in once for several starts, selling through an
// outage of the backend, printing, and signing out. Everything is done through the windows with
// the keyboard and the mouse; what the program shows is read from the screen (the page's text as
// a person copies it, the colours it paints) and what it did from the backend and the printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "build_info.h"
#include "desk.h"
#include "linux/child_process.h"
#include "offline/store.h"
#include "platform/linux/secret_store.h"
#include "shop.h"
#include "support/loopback_printer.h"
#include "support/minisign_signer.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using e2e::Colour;
using e2e::ScreenWindow;

// The colours the web client paints its connection state in (dist/assets/app.css), and a pixel
// inside that state's pill that no letter covers.
constexpr Colour ONLINE_COLOUR{21, 128, 61};
constexpr Colour OFFLINE_COLOUR{217, 119, 6};
constexpr int PILL_X = 146;
constexpr int PILL_Y = 26;
// Where buttons are in the 1280 x 820 main window: the header's "Salir" at its right end, and the
// printers page's "Imprimir etiqueta de prueba" below the form.
constexpr int SIGN_OUT_X = 1236;
constexpr int SIGN_OUT_Y = 26;
constexpr int LABEL_BUTTON_X = 949;
constexpr int LABEL_BUTTON_Y = 698;

// The rows of the raster bands (GS v 0) of an ESC/POS stream between its ESC @ and its ESC d.
struct Raster {
  size_t row_bytes = 0;
  std::vector<std::string> rows;
};

std::optional<Raster> raster_rows(const std::string& stream) {
  Raster raster;
  size_t at = 2;  // after ESC @
  while (at + 8 <= stream.size() && stream.compare(at, 4, "\x1d\x76\x30\x00", 4) == 0) {
    const size_t width = static_cast<uint8_t>(stream[at + 4]) | static_cast<uint8_t>(stream[at + 5]) << 8;
    const size_t height = static_cast<uint8_t>(stream[at + 6]) | static_cast<uint8_t>(stream[at + 7]) << 8;
    if (raster.row_bytes != 0 && width != raster.row_bytes) return std::nullopt;
    raster.row_bytes = width;
    at += 8;
    if (at + width * height > stream.size()) return std::nullopt;
    for (size_t row = 0; row < height; ++row, at += width) raster.rows.push_back(stream.substr(at, width));
  }
  return raster;
}

class CashierDay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing published: the program is up to date.
    shop.serve_on(backend);
    std::ofstream(roots) << backend.ca_pem();
  }

  // The test copy of the program, pointed at the shop.
  test::EnvChanges program_env() {
    return {{"VENTARO_LOOPBACK_BACKEND_URL", backend.base_url()},
            {"VENTARO_LOOPBACK_WEB_ORIGIN", backend.base_url()},
            {"VENTARO_LOOPBACK_UPDATE_URL", backend.base_url() + fake_backend::MANIFEST_PATH},
            {"VENTARO_LOOPBACK_UPDATE_PUBKEY", key.public_key_text()},
            {"VENTARO_LOOPBACK_ROOTS", roots.string()}};
  }

  ScreenWindow start(e2e::Desk& desk, const test::EnvChanges& more = {}) {
    test::EnvChanges env = program_env();
    for (const auto& [name, value] : more) env[name] = value;
    desk.start_program(env);
    std::optional<ScreenWindow> main = desk.main_window();
    if (!main) throw std::runtime_error("the main window did not open:\n" + desk.program_log());
    return *main;
  }

  // Signs in with the keyboard: F2 goes to the e-mail field.
  void sign_in(e2e::Desk& desk, const ScreenWindow& main) {
    ASSERT_TRUE(desk.wait_for_text("Iniciar sesión")) << desk.last_text();
    desk.screen().focus(main);
    desk.screen().keys({"F2"});
    desk.screen().type(shop.options().email);
    desk.screen().keys({"Tab"});
    desk.screen().type(shop.options().password);
    desk.screen().keys({"Return"});
    ASSERT_TRUE(desk.wait_for_text("Elige la empresa")) << desk.last_text();
    ASSERT_TRUE(desk.wait_for_text("Sesión iniciada")) << desk.last_text();
  }

  // Opens the first company (F2 goes to its button) and waits until the desktop has pulled its
  // catalogue: the strip then names the time of the last synchronisation.
  void open_grocery(e2e::Desk& desk, const ScreenWindow& main) {
    desk.screen().focus(main);
    desk.screen().keys({"F2", "Return"});
    ASSERT_TRUE(desk.wait_for_text("Colmado La Esquina")) << desk.last_text();
    ASSERT_TRUE(desk.wait_for([](const std::string& text) {
      return text.find("Última sincronización: ") != std::string::npos &&
             text.find("Última sincronización: nunca") == std::string::npos;
    })) << desk.last_text();
  }

  void search(e2e::Desk& desk, const ScreenWindow& main, const std::string& text) {
    desk.screen().focus(main);
    desk.screen().keys({"F2"});
    desk.screen().type(text);
  }

  // Makes the test's browser the desktop's default one for web addresses.
  void install_browser(e2e::Desk& desk) {
    fs::create_directories(desk.home() / ".local/share/applications");
    std::ofstream(desk.home() / ".local/share/applications/ventaro-e2e-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Navegador de prueba\nExec=" << VENTARO_E2E_BROWSER
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(desk.home() / ".config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=ventaro-e2e-browser.desktop\n"
           "x-scheme-handler/https=ventaro-e2e-browser.desktop\n";
  }

  // The key that the desktop keeps its database under, read from the session's keyring as the
  // program reads it.
  std::string database_key(e2e::Desk& desk) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", desk.bus_address().c_str(), 1);
    platform::SecretServiceStore keyring;
    return keyring.read(build_info::app_id, "offline-store").value_or("");
  }

  test::FakeBackend backend{{.tls = true}};
  fake_backend::Shop shop;
  test::MinisignKey key;
  test::TempDir dir;
  fs::path roots = dir.path() / "roots.pem";
};

TEST_F(CashierDay, SellsThroughAnOutageAndTheSaleReachesTheBackendOnce) {
  e2e::Desk desk("outage");

  // The start: the small updater window while the program asks the backend and the manifest,
  // then the main window in its place.
  desk.start_program(program_env());
  std::optional<ScreenWindow> updater = desk.screen().wait_for_window("Ventaro", 272, 282, 40s);
  ASSERT_TRUE(updater) << "no updater window\n" << desk.program_log();
  // The window shows itself once its page has loaded; its card is white above the logo.
  EXPECT_TRUE(test::wait_until(
      [&] {
        auto seen = desk.screen().pixel(desk.keep_window_screenshot("updater-window", *updater), 136, 30);
        return seen && seen->near({255, 255, 255});
      },
      20s))
      << "the updater window's card was not drawn";
  std::optional<ScreenWindow> main = desk.main_window();
  ASSERT_TRUE(main) << desk.program_log();
  EXPECT_TRUE(test::wait_until([&] { return desk.screen().windows_titled("Ventaro").size() == 1; }, 20s))
      << "the updater window stayed";
  EXPECT_GE(backend.count("GET", "/health"), 1u);
  EXPECT_EQ(backend.count("GET", fake_backend::MANIFEST_PATH), 1u);

  ASSERT_NO_FATAL_FAILURE(sign_in(desk, *main));

  // The session is kept in the keyring: after a restart the cashier is still signed in.
  desk.stop_program();
  main = start(desk);
  ASSERT_TRUE(desk.wait_for_text("Elige la empresa")) << desk.last_text();
  EXPECT_NE(desk.last_text().find("Sesión iniciada"), std::string::npos) << desk.last_text();
  EXPECT_EQ(backend.count("POST", "/auth/login"), 1u);

  ASSERT_NO_FATAL_FAILURE(open_grocery(desk, *main));
  EXPECT_FALSE(desk.wait_for_colour("online", PILL_X, PILL_Y, ONLINE_COLOUR)) << "the state is not green";

  // Online, the search asks the backend.
  const size_t searches = backend.count("GET", "/companies/c-1/items");
  search(desk, *main, "arroz");
  ASSERT_TRUE(desk.wait_for_text("20 resultados")) << desk.last_text();
  EXPECT_NE(desk.last_text().find("Arroz La Famosa"), std::string::npos) << desk.last_text();
  EXPECT_GT(backend.count("GET", "/companies/c-1/items"), searches);

  // The backend goes away. The search goes on from the local copy, marked as such.
  backend.stop_serving();
  search(desk, *main, "habichuelas rojas");
  ASSERT_TRUE(desk.wait_for_text("resultados de la copia local (sin conexión)")) << desk.last_text();
  EXPECT_NE(desk.last_text().find("Habichuelas rojas La Famosa"), std::string::npos) << desk.last_text();
  std::optional<Colour> wrong = desk.wait_for_colour("offline", PILL_X, PILL_Y, OFFLINE_COLOUR);
  EXPECT_FALSE(wrong) << "the state is not amber but " << wrong->text();
  EXPECT_TRUE(desk.wait_for_text("Sin conexión")) << desk.last_text();

  // A cash sale: Enter in the search puts the first result in the cart, F8 takes cash.
  desk.screen().focus(*main);
  desk.screen().keys({"F2", "Return"});
  ASSERT_TRUE(desk.wait_for_text("Total: ")) << desk.last_text();
  desk.screen().focus(*main);
  desk.screen().keys({"F8"});
  ASSERT_TRUE(desk.wait_for_text("Ticket provisional P-1")) << desk.last_text();
  ASSERT_TRUE(desk.wait_for_text("Pendientes: 1 ·")) << desk.last_text();
  desk.keep_settled_screenshot("main-window", *main);
  EXPECT_TRUE(shop.invoices().empty());

  // The outbox lists the sale as pending; asking to synchronise while the backend is away sends
  // nothing and loses nothing.
  desk.screen().focus(*main);
  desk.screen().keys({"F3"});
  ASSERT_TRUE(desk.wait_for_text("Pendiente\t")) << desk.last_text();
  EXPECT_NE(desk.last_text().find("P-1"), std::string::npos) << desk.last_text();
  desk.screen().keys({"F3", "Return"});  // the focus on "Sincronizar ahora"
  ASSERT_TRUE(desk.wait_for_text("Pendientes: 1 ·")) << desk.last_text();
  EXPECT_NE(desk.last_text().find("Sin conexión"), std::string::npos) << desk.last_text();

  // The backend comes back: the background loop finds it at its next turn (it waits up to a
  // minute between passes, then probes every 10 s) and sends the sale, once.
  ASSERT_TRUE(backend.serve_again());
  ASSERT_TRUE(desk.wait_for_text("Pendientes: 0 ·", 100s)) << desk.last_text();
  EXPECT_NE(desk.last_text().find("Enviada"), std::string::npos) << desk.last_text();
  EXPECT_FALSE(desk.wait_for_colour("back-online", PILL_X, PILL_Y, ONLINE_COLOUR));
  const std::vector<fake_backend::Invoice> invoices = shop.invoices();
  ASSERT_EQ(invoices.size(), 1u);
  EXPECT_EQ(invoices[0].posts, 1);
  // The web client's own key (a UUID), under which an online attempt would have sent the sale.
  EXPECT_EQ(invoices[0].idempotency_key.size(), 36u) << invoices[0].idempotency_key;
  EXPECT_FALSE(invoices[0].idempotency_key.starts_with("offline-")) << invoices[0].idempotency_key;
  EXPECT_EQ(invoices[0].body["offline"]["seq"], 1);
  // Offline the results come by name: the first is the one that was sold.
  EXPECT_EQ(invoices[0].body["lines"][0]["name"], "Habichuelas rojas Bahía");
  EXPECT_EQ(backend.count("POST", "/companies/c-1/invoices"), 1u);

  // Signing out with the mouse: the local copy is emptied, the outbox stays.
  desk.screen().click(main->x + SIGN_OUT_X, main->y + SIGN_OUT_Y);
  ASSERT_TRUE(desk.wait_for_text("Iniciar sesión")) << desk.last_text();
  EXPECT_NE(desk.last_text().find("Sin sesión"), std::string::npos) << desk.last_text();
  EXPECT_EQ(backend.count("POST", "/auth/logout"), 1u);
  desk.stop_program();

  const std::string key_hex = database_key(desk);
  ASSERT_EQ(key_hex.size(), 64u);
  auto db = offline::open_offline_db(desk.data_dir() / "offline.db", key_hex);
  ASSERT_TRUE(db) << db.error().text();
  auto count = [&](const std::string& sql) { return db->query_text(sql, {}).value_or("?"); };
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), "0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), "0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM cache"), "0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM kv WHERE key LIKE 'cursor:%' OR key LIKE 'synced:%'"), "0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), "1");
  EXPECT_EQ(count("SELECT status FROM outbox"), "issued");
  EXPECT_EQ(count("SELECT value FROM kv WHERE key = 'seq:c-1'"), "1");
}

TEST_F(CashierDay, SignsInThroughTheSystemBrowserAndCancelsASignInThatWaits) {
  e2e::Desk desk("social");
  install_browser(desk);
  const fs::path opened = dir.path() / "browser.log";
  ScreenWindow main = start(desk, {{"VENTARO_E2E_BROWSER_LOG", opened.string()}});
  ASSERT_TRUE(desk.wait_for_text("Iniciar sesión")) << desk.last_text();

  // Apple, in the browser that stays on the page: the page waits until the cashier cancels. The
  // keyboard's way from the e-mail field: password, remember, sign in, Google, Apple, Cancel.
  desk.screen().focus(main);
  desk.screen().keys({"F2", "Tab", "Tab", "Tab", "Tab", "Tab", "Return"});
  ASSERT_TRUE(desk.wait_for_text("Termina el inicio de sesión en el navegador")) << desk.last_text();
  ASSERT_TRUE(test::wait_until(
      [&] { return test::read_text(opened).find("provider=apple") != std::string::npos; }, 20s))
      << test::read_text(opened);
  desk.screen().focus(main);
  desk.screen().keys({"F2", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Return"});
  ASSERT_TRUE(desk.wait_for_text("Se canceló el inicio de sesión.")) << desk.last_text();
  EXPECT_NE(desk.last_text().find("Sin sesión"), std::string::npos) << desk.last_text();

  // Google, in the browser that comes back to the program with a code: the desktop redeems it.
  desk.screen().focus(main);
  desk.screen().keys({"F2", "Tab", "Tab", "Tab", "Tab", "Return"});
  ASSERT_TRUE(desk.wait_for_text("Elige la empresa")) << desk.last_text();
  ASSERT_TRUE(desk.wait_for_text("Sesión iniciada")) << desk.last_text();
  EXPECT_EQ(backend.count("POST", "/auth/social/redeem"), 1u);
  EXPECT_EQ(backend.count("POST", "/auth/login"), 0u);
  const std::string pages = test::read_text(opened);
  const std::string google = pages.substr(pages.find('\n') + 1);
  EXPECT_TRUE(google.starts_with(backend.base_url() + "/desktop/sign-in?provider=google&challenge="))
      << pages;
  EXPECT_NE(google.find("&lang=es"), std::string::npos) << google;
}

TEST_F(CashierDay, PrintsATestTicketOnANetworkPrinterAndAReceiptThroughAPrintWindow) {
  e2e::Desk desk("printing");
  ScreenWindow main = start(desk);
  ASSERT_NO_FATAL_FAILURE(sign_in(desk, main));
  ASSERT_NO_FATAL_FAILURE(open_grocery(desk, main));

  // The printers: the connection list has the focus; "Red (IP)" is the next choice. Without an
  // address the desktop refuses the settings and the page shows why.
  test::LoopbackPrinter printer;
  desk.screen().focus(main);
  desk.screen().keys({"F4"});
  ASSERT_TRUE(desk.wait_for_text("Impresora de tickets")) << desk.last_text();
  desk.screen().focus(main);
  desk.screen().keys({"F4", "Down", "Tab", "Return"});
  ASSERT_TRUE(desk.wait_for_text("Escribe la dirección IP de la impresora.")) << desk.last_text();

  desk.screen().focus(main);
  desk.screen().keys({"F4", "Tab"});
  desk.screen().type("127.0.0.1");
  desk.screen().keys({"Tab", "ctrl+a"});
  desk.screen().type(std::to_string(printer.port()));
  desk.screen().keys({"Return"});
  ASSERT_TRUE(desk.wait_for_text("Guardado.")) << desk.last_text();
  desk.keep_screenshot("printers");

  // The test ticket, drawn by the page as a raster, reaches the printer as ESC/POS.
  desk.screen().focus(main);
  desk.screen().keys({"F7"});
  const std::string address = "127.0.0.1:" + std::to_string(printer.port());
  ASSERT_TRUE(desk.wait_for_text("Impreso en " + address + ".")) << desk.last_text();
  const std::string bytes = printer.received();
  ASSERT_GT(bytes.size(), 12u);
  EXPECT_EQ(bytes.substr(0, 6), std::string("\x1b\x40\x1d\x76\x30\x00", 6))
      << "initialise, then a raster band";
  EXPECT_EQ(bytes.substr(bytes.size() - 7), std::string("\x1b\x64\x04\x1d\x56\x42\x00", 7))
      << "feed, then cut";
  // The page drew the ticket 576 dots wide on white paper, with a black bar along its foot.
  std::optional<Raster> raster = raster_rows(bytes);
  ASSERT_TRUE(raster);
  EXPECT_EQ(raster->row_bytes, 576u / 8);
  ASSERT_GT(raster->rows.size(), 6u);
  EXPECT_EQ(raster->rows.front(), std::string(raster->row_bytes, '\0'));
  for (size_t i = raster->rows.size() - 6; i < raster->rows.size(); ++i)
    EXPECT_EQ(raster->rows[i], std::string(raster->row_bytes, '\xff')) << "row " << i;
  EXPECT_TRUE(std::any_of(raster->rows.begin() + 1, raster->rows.end() - 6, [](const std::string& row) {
    return row.find_first_not_of('\0') != std::string::npos;
  })) << "no text on the ticket";

  // A label through the page route, clicked: the page's PNG is read, and without a label printer
  // the desktop says so.
  desk.screen().click(main.x + LABEL_BUTTON_X, main.y + LABEL_BUTTON_Y);
  ASSERT_TRUE(desk.wait_for_text("No hay impresora de etiquetas elegida en esta computadora."))
      << desk.last_text();

  // An online sale by card, then its receipt through a print window that opens the print dialog.
  search(desk, main, "cafe");
  ASSERT_TRUE(desk.wait_for_text("Café molido La Famosa")) << desk.last_text();
  desk.screen().focus(main);
  desk.screen().keys({"F2", "Return"});
  ASSERT_TRUE(desk.wait_for_text("Total: ")) << desk.last_text();
  desk.screen().focus(main);
  desk.screen().keys({"F9"});
  ASSERT_TRUE(desk.wait_for_text("Factura B0200000001")) << desk.last_text();
  ASSERT_EQ(shop.invoices().size(), 1u);
  EXPECT_EQ(shop.invoices()[0].body["payments"][0]["method"], "card");

  desk.screen().focus(main);
  desk.screen().keys({"F6"});
  std::optional<ScreenWindow> print = desk.screen().wait_for_window("Ventaro", 420, 640, 30s);
  ASSERT_TRUE(print) << "no print window\n" << desk.program_log();
  std::optional<ScreenWindow> dialog = desk.screen().wait_for_dialog(30s);
  ASSERT_TRUE(dialog) << "no print dialog\n" << desk.program_log();
  std::cout << "print dialog: \"" << dialog->title << "\" " << dialog->width << "x" << dialog->height << "\n";
  desk.keep_screenshot("print-dialog");
  EXPECT_TRUE(desk.wait_for_text("Se abrió la ventana de impresión.")) << desk.last_text();
}

}  // namespace
