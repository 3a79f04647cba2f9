// Application windows: their address, settings and what their web content may do.
#include <gtest/gtest.h>

#include <fstream>

#include "app/config.h"
#include "app/windows/app_window.h"
#include "app/windows/downloads.h"
#include "app/windows/icon.h"
#include "server/assets.h"
#include "support/test_app.h"
#include "support/wait.h"

namespace {

using test::TestApp;

TEST(AppUrl, IsThePrivateSchemeFollowedByThePath) {
  EXPECT_EQ(windows::app_url("/"), "vq://localhost/");
  EXPECT_EQ(windows::app_url("/_updater"), "vq://localhost/_updater");
  EXPECT_EQ(windows::app_url("/companies/7?tab=2"), "vq://localhost/companies/7?tab=2");
  EXPECT_TRUE(windows::is_app_url(windows::app_url("/companies/7?tab=2")));
}

struct NavigationCase {
  std::string url;
  bool allowed;
  bool handed_to_system;
};

void PrintTo(const NavigationCase& c, std::ostream* os) {
  *os << c.url;
}

class Navigation : public testing::TestWithParam<NavigationCase> {};

TEST_P(Navigation, StaysInsideOnlyForTheProgramsOwnContent) {
  TestApp t;
  const NavigationCase& c = GetParam();
  EXPECT_EQ(windows::allow_or_open_outside(*t.app, c.url), c.allowed);
  std::vector<std::string> expected;
  if (c.handed_to_system) expected.push_back(c.url);
  EXPECT_EQ(t.shell->opened_urls(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, Navigation,
    testing::Values(
        NavigationCase{"vq://localhost/", true, false},
        NavigationCase{"vq://localhost/companies/7?tab=2#x", true, false},
        NavigationCase{"http://vq.localhost/", true, false},
        NavigationCase{"HTTP://VQ.LOCALHOST/ventas", true, false}, NavigationCase{"about:blank", true, false},
        NavigationCase{"blob:vq://localhost/5b1c9e1e-8f2a-4a57-9d55-3c0a0e8c2f11", true, false},
        NavigationCase{"data:text/html,<p>hola</p>", true, false},
        NavigationCase{"https://example.com/factura", false, true},
        NavigationCase{"https://vq.localhost/", false, true},
        NavigationCase{"http://example.com/", false, true},
        NavigationCase{"http://vq.localhost.example.com/", false, true},
        NavigationCase{"http://vq.localhost:8080@example.com/", false, true},
        NavigationCase{"mailto:soporte@example.com", false, true},
        NavigationCase{"tel:+18095551234", false, true}, NavigationCase{"file:///etc/passwd", false, false},
        NavigationCase{"javascript:alert(1)", false, false},
        NavigationCase{"ftp://example.com/x", false, false}, NavigationCase{"not a url", false, false}));

struct NewWindowCase {
  std::string url;
  std::optional<std::string> page_url;  // the page window opened, if any
  bool handed_to_system;
};

void PrintTo(const NewWindowCase& c, std::ostream* os) {
  *os << c.url;
}

class NewWindow : public testing::TestWithParam<NewWindowCase> {};

std::vector<std::string> page_windows(TestApp& t) {
  std::vector<std::string> pages;
  for (const std::string& label : t.host->window_labels()) {
    if (label.starts_with("page-")) pages.push_back(label);
  }
  return pages;
}

TEST_P(NewWindow, NeverLetsTheWebviewOpenAWindowOfItsOwn) {
  TestApp t;
  const NewWindowCase& c = GetParam();
  windows::on_new_window(t.app, c.url);
  if (c.page_url) {
    ASSERT_TRUE(test::wait_until([&] { return page_windows(t).size() == 1; }));
    std::string label = page_windows(t).front();
    EXPECT_EQ(t.host->window(label)->options.url, *c.page_url);
  } else {
    // A window would be opened by a task of the runtime: give it the time it would take.
    EXPECT_FALSE(test::wait_until([&] { return !page_windows(t).empty(); }, std::chrono::milliseconds(200)));
  }
  std::vector<std::string> expected;
  if (c.handed_to_system) expected.push_back(c.url);
  EXPECT_EQ(t.shell->opened_urls(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, NewWindow,
    testing::Values(
        NewWindowCase{"vq://localhost/companies/7?tab=2#resumen", "vq://localhost/companies/7?tab=2", false},
        NewWindowCase{"http://vq.localhost/companies/7?tab=2#resumen", "vq://localhost/companies/7?tab=2",
                      false},
        NewWindowCase{"vq://localhost/reportes?", "vq://localhost/reportes?", false},
        NewWindowCase{"vq://localhost/api/backendx/1", "vq://localhost/api/backendx/1", false},
        // A backend document is fetched by the program itself (nothing is signed in here: nothing saved).
        NewWindowCase{"vq://localhost/api/backend/companies/7/invoices/9/pdf", std::nullopt, false},
        NewWindowCase{"https://example.com/ayuda", std::nullopt, true},
        NewWindowCase{"mailto:soporte@example.com", std::nullopt, true},
        NewWindowCase{"about:blank", std::nullopt, false},
        NewWindowCase{"blob:vq://localhost/1", std::nullopt, false},
        NewWindowCase{"file:///etc/passwd", std::nullopt, false}));

TEST(NewWindow, TwoLinksOpenTwoWindowsWithTheirOwnLabels) {
  TestApp t;
  windows::on_new_window(t.app, "vq://localhost/companies/7");
  windows::on_new_window(t.app, "vq://localhost/companies/7");
  ASSERT_TRUE(test::wait_until([&] { return page_windows(t).size() == 2; }));
  for (const std::string& label : page_windows(t)) {
    EXPECT_EQ(label.size(), std::string("page-").size() + 36) << label;
  }
}

TEST(AppWindow, HasTheWindowSettingsAndHandlers) {
  TestApp t;
  ASSERT_TRUE(windows::open_app_window(t.app, "main", "/"));
  auto window = t.host->window("main");
  ASSERT_TRUE(window);
  const platform::WindowOptions& o = window->options;
  EXPECT_EQ(o.url, "vq://localhost/");
  EXPECT_EQ(o.title, "Ventaro");
  EXPECT_EQ(o.width, 1280);
  EXPECT_EQ(o.height, 820);
  EXPECT_EQ(o.min_width, 1024);
  EXPECT_EQ(o.min_height, 700);
  EXPECT_EQ(o.background_rgba, 0xffffffffu);
  EXPECT_TRUE(o.light_theme);
  EXPECT_TRUE(o.visible && o.decorations && o.resizable && !o.skip_taskbar);
  EXPECT_TRUE(o.on_navigation && o.on_new_window && o.on_page_load && o.on_download);
  EXPECT_TRUE(t.app->states().try_get<windows::Downloads>()) << "the first window registers the downloads";

  // The handlers are the window's policy.
  EXPECT_TRUE(o.on_navigation("main", "vq://localhost/ventas"));
  EXPECT_FALSE(o.on_navigation("main", "https://example.com/"));
  EXPECT_EQ(t.shell->opened_urls(), std::vector<std::string>{"https://example.com/"});
}

TEST(AppWindow, ALabelInUseFailsAndLeavesTheWindowAlone) {
  TestApp t;
  ASSERT_TRUE(windows::open_app_window(t.app, "main", "/"));
  auto downloads = t.app->states().try_get<windows::Downloads>();
  auto again = windows::open_app_window(t.app, "main", "/otra");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, platform::HostError::Kind::Duplicate);
  EXPECT_EQ(t.host->window("main")->options.url, "vq://localhost/");
  EXPECT_EQ(t.app->states().try_get<windows::Downloads>(), downloads) << "registered once";
}

TEST(AppWindow, AFailingBuildReturnsTheHostsError) {
  TestApp t;
  t.host->fail_next_opens(1, "no display");
  auto built = windows::open_app_window(t.app, "main", "/");
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "no display");
}

TEST(AppWindow, CarriesTheConfiguredIconElseTheHostsOwn) {
  TestApp t;
  ASSERT_TRUE(windows::open_app_window(t.app, "main", "/"));
  ASSERT_TRUE(t.host->drain());
  EXPECT_FALSE(t.host->window("main")->icon) << "no configuration, no icon of the program's";

  auto context = app::build_startup_context(server::assets::WEB_CLIENT_BUNDLE);
  ASSERT_TRUE(context);
  ASSERT_TRUE(context->default_icon);
  t.app->states().manage(std::make_shared<app::StartupContext>(std::move(*context)));
  ASSERT_TRUE(windows::open_app_window(t.app, "page-1", "/"));
  ASSERT_TRUE(t.host->drain());
  auto icon = t.host->window("page-1")->icon;
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 128u);
  EXPECT_EQ(icon->rgba.size(), 128u * 128u * 4u);
}

// A 2 x 1 PNG: one opaque red point, one half-transparent blue one.
const unsigned char TWO_POINTS_PNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xf4,
    0x22, 0x7f, 0x8a, 0x00, 0x00, 0x00, 0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8,
    0xcf, 0xc0, 0x00, 0x42, 0x0d, 0x00, 0x0f, 0x7a, 0x03, 0x7e, 0x6a, 0x81, 0x31, 0xe1, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

TEST(AppIcon, DecodesAPngIntoRgbaPoints) {
  auto icon = app::decode_png_icon(
      std::string_view(reinterpret_cast<const char*>(TWO_POINTS_PNG), sizeof TWO_POINTS_PNG));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 2u);
  EXPECT_EQ(icon->height, 1u);
  EXPECT_EQ(icon->rgba, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 128}));
  EXPECT_FALSE(app::decode_png_icon("not a png"));
}

}  // namespace
