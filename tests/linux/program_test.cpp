// The real program in a private desktop: one instance with its main window, a second start that
// hands over, closing the window, and starting without a display.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "build_info.h"
#include "desktop.h"
#include "support/wait.h"

// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The program's mapped top-level windows with a title, as an X client sees them.
struct XWindow {
  ::Window id;
  std::string title;
  int width;
  int height;
};

class XClient {
 public:
  explicit XClient(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {
    if (m_display == nullptr) throw std::runtime_error("cannot open " + display);
    // Windows come and go while they are listed: a request about a gone one is not fatal here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XClient() { XCloseDisplay(m_display); }

  std::vector<XWindow> windows_titled(const std::string& title) {
    std::vector<XWindow> found;
    ::Window root = DefaultRootWindow(m_display);
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(m_display, root, &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(m_display, children[i], &attributes) || attributes.map_state != IsViewable)
        continue;
      char* name = nullptr;
      if (XFetchName(m_display, children[i], &name) && name != nullptr) {
        if (title == name) found.push_back({children[i], name, attributes.width, attributes.height});
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  // What a window manager sends when the user clicks the close button.
  void close(::Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XFlush(m_display);
  }

 private:
  Display* m_display;
};

class Program : public testing::Test {
 protected:
  void SetUp() override {
    const test::SharedDesktop& desktop = test::shared_desktop();
    env = test::private_home(dir.path() / "home");
    env["DISPLAY"] = desktop.display.name();
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    fs::create_directories(output);
  }

  test::Process start(const std::string& name, const test::EnvChanges& extra = {}) {
    test::EnvChanges all = env;
    for (const auto& [k, v] : extra) all[k] = v;
    return test::Process::start({VENTARO_PROGRAM}, all, dir.path() / (name + ".log"));
  }

  std::string startup_log() {
    return read_file(dir.path() / "home/.local/share" / build_info::app_id / "logs/startup.log");
  }

  // The whole screen, saved with the test's output.
  fs::path screenshot(const std::string& name) {
    fs::path file = output / (name + ".png");
    test::Process import =
        test::Process::start({"/usr/bin/import", "-display", test::shared_desktop().display.name(), "-window",
                              "root", file.string()});
    EXPECT_EQ(import.wait_exit(30s), 0);
    return file;
  }

  void keep_screenshot(const std::string& name, const fs::path& file) {
    std::cout << "screenshot: " << fs::absolute(file).string() << "\n";
    RecordProperty(name, fs::absolute(file).string());
  }

  // The colours of a part of an image, as ImageMagick counts them.
  std::string colours(const fs::path& image, const std::string& area) {
    fs::path answer = dir.path() / "colours.txt";
    test::Process convert = test::Process::start(
        {"/usr/bin/convert", image.string(), "-crop", area, "+repage", "-format", "%k %[fx:minima]", "info:"},
        {}, answer);
    EXPECT_EQ(convert.wait_exit(30s), 0);
    return read_file(answer);
  }

  test::TempDir dir;
  test::SessionBus bus{dir.path() / "bus"};
  test::EnvChanges env;
  fs::path output = fs::path("test-output");
};

TEST_F(Program, RunsAsOneInstanceWithItsMainWindowUntilTheWindowIsClosed) {
  XClient x(test::shared_desktop().display.name());
  test::Process first = start("first");
  ASSERT_TRUE(
      test::wait_until([&] { return startup_log().find(" start 1.7.0\n") != std::string::npos; }, 30s))
      << read_file(dir.path() / "first.log");
  ASSERT_TRUE(test::wait_until([&] { return x.windows_titled("Ventaro").size() == 1; }, 30s));
  XWindow main = x.windows_titled("Ventaro").front();
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 820);
  // The window is drawn: the web client's files are not part of this build, so "/" is an empty page
  // on the window's white background.
  fs::path shot;
  bool white = test::wait_until(
      [&] {
        shot = screenshot("main-window");
        return colours(shot, "1280x820+0+0") == "1 1";  // one colour, white
      },
      30s);
  keep_screenshot("main-window", shot);
  EXPECT_TRUE(white) << colours(shot, "1280x820+0+0");

  // A second start hands over to the running one and ends with 0; nothing of its own appears.
  test::Process second = start("second");
  EXPECT_EQ(second.wait_exit(30s), 0) << read_file(dir.path() / "second.log");
  EXPECT_TRUE(first.running());
  EXPECT_EQ(x.windows_titled("Ventaro").size(), 1u);
  std::string log = startup_log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "the second start ran its setup:\n" << log;

  // Closing the last window outside the start-up gate ends the program with 0, and its geometry stays.
  x.close(main.id);
  EXPECT_EQ(first.wait_exit(30s), 0) << read_file(dir.path() / "first.log");
  auto state = nlohmann::json::parse(
      read_file(dir.path() / "home/.local/share" / build_info::app_id / ".window-state.json"), nullptr,
      false);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["main"]["width"], 1280);
  EXPECT_EQ(state["main"]["height"], 820);
}

TEST_F(Program, WithoutADisplayItCannotStart) {
  test::Process program = start("no-display", {{"DISPLAY", std::nullopt}});
  EXPECT_EQ(program.wait_exit(30s), 101);
  EXPECT_TRUE(read_file(dir.path() / "no-display.log").starts_with("Ventaro could not start: "))
      << read_file(dir.path() / "no-display.log");
  EXPECT_EQ(startup_log(), "");
}

}  // namespace
