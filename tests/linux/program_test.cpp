// The real program in a private desktop, as a user meets it: the updater window, then the main
// window; one instance; its encrypted database; a published signed update that it downloads,
// checks and hands to its installer. The test copy of the program (ventaro_loopback) takes its
// backend, update address and update key from the environment, all on loopback: a fake backend
// with a throwaway authority, and a signing key made here.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "app/updater/updater.h"
#include "build_info.h"
#include "desktop.h"
#include "support/fake_backend.h"
#include "support/minisign_signer.h"
#include "support/wait.h"

// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;

constexpr const char* MANIFEST_PATH = "/descargas/desktop/latest.json";
constexpr const char* PACKAGE_PATH = "/paquetes/ventaro-1.8.0-installer";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The state letter of a process from /proc, 0 when there is none.
char state_of(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t end = stat.rfind(") ");
  return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

bool ended(pid_t pid) {
  char state = state_of(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

// The processes that `parent` started: the program's web processes.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(entry.path() / "stat");
    size_t end = stat.rfind(") ");
    if (end == std::string::npos) continue;
    std::istringstream fields(stat.substr(end + 2));
    char state = 0;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent && !ended(std::stoi(name))) children.push_back(std::stoi(name));
  }
  return children;
}

// The program's mapped top-level windows with a title, as an X client sees them.
struct XWindow {
  ::Window id;
  std::string title;
  int x;
  int y;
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
        if (title == name) {
          found.push_back(
              {children[i], name, attributes.x, attributes.y, attributes.width, attributes.height});
        }
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  std::optional<XWindow> window_sized(const std::string& title, int width, int height) {
    for (const XWindow& w : windows_titled(title)) {
      if (w.width == width && w.height == height) return w;
    }
    return std::nullopt;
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
    env = test::private_home(home);
    env["DISPLAY"] = desktop.display.name();
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    // Loopback only: no proxy of the machine's.
    for (const char* proxy :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
      env[proxy] = std::nullopt;
    }
    fs::create_directories(artifacts);
  }

  // The test copy pointed at the fake backend, with the update key made here.
  test::EnvChanges loopback_env() {
    fs::path roots = dir.path() / "roots.pem";
    std::ofstream(roots) << backend.ca_pem();
    test::EnvChanges all = env;
    all["VENTARO_LOOPBACK_BACKEND_URL"] = backend.base_url();
    all["VENTARO_LOOPBACK_WEB_ORIGIN"] = backend.base_url();
    all["VENTARO_LOOPBACK_UPDATE_URL"] = backend.base_url() + MANIFEST_PATH;
    all["VENTARO_LOOPBACK_UPDATE_PUBKEY"] = key.public_key_text();
    all["VENTARO_LOOPBACK_ROOTS"] = roots.string();
    return all;
  }

  test::Process start(const std::string& name, const test::EnvChanges& changes, const char* program) {
    return test::Process::start({program}, changes, dir.path() / (name + ".log"));
  }

  fs::path data_folder() { return home / ".local/share" / build_info::app_id; }
  std::optional<nlohmann::json> window_state() {
    auto state = nlohmann::json::parse(read_file(data_folder() / ".window-state.json"), nullptr, false);
    if (!state.is_object()) return std::nullopt;
    return state;
  }
  std::string startup_log() { return read_file(data_folder() / "logs/startup.log"); }

  // The test copy with a keyring, against a backend that offers no update: its main window, once
  // that shows the web client.
  std::optional<XWindow> start_to_main_window(test::Process& program, XClient& x) {
    started_keyring.emplace(env, dir.path() / "keyring.log");
    backend.on("GET", "/health", Reply::json(200, {{"status", "ok"}}));
    backend.on("GET", MANIFEST_PATH, Reply::json(200, {{"version", "1.7.0"}}));
    program = start("program", loopback_env(), VENTARO_LOOPBACK_PROGRAM);
    std::optional<XWindow> main;
    bool opened = test::wait_until(
        [&] {
          main = x.window_sized("Ventaro", 1280, 820);
          return main && x.windows_titled("Ventaro").size() == 1 &&
                 startup_log().find("main window opened") != std::string::npos;
        },
        30s);
    if (!opened) {
      ADD_FAILURE() << "no main window: " << read_file(dir.path() / "program.log");
      return std::nullopt;
    }
    // Named after the test: tests that run at once write screenshots side by side.
    std::string shot = testing::UnitTest::GetInstance()->current_test_info()->name();
    if (!drawn(shot, *main)) ADD_FAILURE() << "the web client's start page is not drawn";
    return main;
  }

  // A window as it is on the screen, saved with the test's output.
  fs::path screenshot(const std::string& name, const XWindow& w) {
    fs::path file = artifacts / (name + ".png");
    std::string area = std::to_string(w.width) + "x" + std::to_string(w.height) + "+" + std::to_string(w.x) +
                       "+" + std::to_string(w.y);
    test::Process import =
        test::Process::start({"/usr/bin/import", "-display", test::shared_desktop().display.name(), "-window",
                              "root", "-crop", area, "+repage", file.string()});
    EXPECT_EQ(import.wait_exit(30s), 0);
    RecordProperty(name, fs::absolute(file).string());
    return file;
  }

  // How many colours an image has, as ImageMagick counts them.
  int colours(const fs::path& image) {
    fs::path answer = dir.path() / "colours.txt";
    test::Process convert =
        test::Process::start({"/usr/bin/convert", image.string(), "-format", "%k", "info:"}, {}, answer);
    EXPECT_EQ(convert.wait_exit(30s), 0);
    return std::atoi(read_file(answer).c_str());
  }

  // The window shows its page: one colour is only the window's background, before the page paints.
  bool drawn(const std::string& name, const XWindow& w) {
    return test::wait_until([&] { return colours(screenshot(name, w)) > 1; }, 20s);
  }

  test::TempDir dir;
  fs::path home = dir.path() / "home";
  test::SessionBus bus{dir.path() / "bus"};
  test::EnvChanges env;
  fs::path artifacts = fs::path(VENTARO_TEST_ARTIFACTS) / "program";
  test::FakeBackend backend{{.tls = true}};
  test::MinisignKey key;
  std::optional<test::PrivateKeyring> started_keyring;  // the one start_to_main_window starts
};

TEST_F(Program, OpensBehindTheUpdaterWindowAndRunsAsOneInstance) {
  test::PrivateKeyring keyring(env, dir.path() / "keyring.log");
  backend.on("GET", "/health", Reply::json(200, {{"status", "ok"}}));
  // A slow answer keeps the updater window up long enough to be seen.
  backend.on("GET", MANIFEST_PATH, Reply::json(200, {{"version", "1.7.0"}}).after(1500ms));
  XClient x(test::shared_desktop().display.name());
  test::Process first = start("first", loopback_env(), VENTARO_LOOPBACK_PROGRAM);

  // The updater window shows itself once "/_updater" has loaded.
  std::optional<XWindow> updater;
  ASSERT_TRUE(
      test::wait_until([&] { return (updater = x.window_sized("Ventaro", 272, 282)).has_value(); }, 30s))
      << read_file(dir.path() / "first.log");
  EXPECT_FALSE(x.window_sized("Ventaro", 1280, 820)) << "no main window behind the gate";
  EXPECT_TRUE(drawn("updater-window", *updater))
      << "the updater page (its card, logo and stage) is not drawn";

  // Then the main window at "/", and the updater window is gone.
  std::optional<XWindow> main;
  ASSERT_TRUE(test::wait_until(
      [&] {
        main = x.window_sized("Ventaro", 1280, 820);
        return main && x.windows_titled("Ventaro").size() == 1;
      },
      30s))
      << read_file(dir.path() / "first.log");
  EXPECT_TRUE(drawn("main-window", *main)) << "the web client's start page is not drawn";

  ASSERT_TRUE(
      test::wait_until([&] { return startup_log().find("main window opened") != std::string::npos; }, 30s));
  std::string log = startup_log();
  std::regex lines(
      R"(\S+Z start 1\.7\.0\n\S+Z online true \(\d+ ms\)\n\S+Z no update \((\d+) ms\)\n\S+Z main window opened\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(log, match, lines)) << log;
  EXPECT_GE(std::stoi(match[1]), 1500) << "timed from the check's start";
  EXPECT_EQ(backend.count("GET", MANIFEST_PATH), 1u);
  EXPECT_EQ(backend.requests_to(MANIFEST_PATH).at(0).header("user-agent"), "VentaroDesktop/1.7.0");

  // A second start hands over to the running one and ends with 0; nothing of its own appears.
  test::Process second = start("second", loopback_env(), VENTARO_LOOPBACK_PROGRAM);
  EXPECT_EQ(second.wait_exit(30s), 0) << read_file(dir.path() / "second.log");
  EXPECT_TRUE(first.running());
  EXPECT_EQ(x.windows_titled("Ventaro").size(), 1u);
  EXPECT_EQ(startup_log(), log) << "the second start ran its setup";

  // The key is in the keyring and the database on disk is encrypted: no SQLite header and no
  // schema text in the file or its log, although the schema was written.
  std::string database =
      read_file(data_folder() / "offline.db") + read_file(data_folder() / "offline.db-wal");
  ASSERT_GT(database.size(), 4096u) << "the database was written";
  EXPECT_FALSE(database.starts_with("SQLite format 3")) << "written in the clear";
  EXPECT_EQ(database.find("CREATE TABLE"), std::string::npos) << "the schema is readable";
  EXPECT_EQ(database.find("outbox"), std::string::npos) << "a table name is readable";

  // Closing the last window outside the start-up gate ends the program with 0, and its geometry stays.
  x.close(main->id);
  EXPECT_EQ(first.wait_exit(30s), 0) << read_file(dir.path() / "first.log");
  auto state = window_state();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["main"]["width"], 1280);
  EXPECT_EQ((*state)["main"]["height"], 820);
  EXPECT_FALSE(state->contains("updater"));
}

TEST_F(Program, KeepsWhatTheWebViewStoresInItsOwnFoldersClosedToOthers) {
  XClient x(test::shared_desktop().display.name());
  test::Process program;
  std::optional<XWindow> main = start_to_main_window(program, x);
  ASSERT_TRUE(main);
  x.close(main->id);
  ASSERT_EQ(program.wait_exit(30s), 0) << read_file(dir.path() / "program.log");

  // Everything made under the XDG folders is the user's alone, but the caches of the GL driver
  // and of fontconfig, which are those libraries' own.
  std::vector<std::string> open;
  std::vector<std::string> named_after_the_program;
  const std::string executable = fs::path(VENTARO_LOOPBACK_PROGRAM).filename();
  for (const char* folder : {".local/share", ".cache", ".config", ".local/state"}) {
    for (auto it = fs::recursive_directory_iterator(home / folder); it != fs::recursive_directory_iterator();
         ++it) {
      std::string name = it->path().filename();
      if (name.starts_with("mesa_shader") || name == "fontconfig") {
        it.disable_recursion_pending();
        continue;
      }
      if (name == executable) named_after_the_program.push_back(it->path());
      unsigned mode = mode_of(it->path());
      if (!it->is_symlink() && (mode & 077) != 0) {
        std::ostringstream line;
        line << std::oct << mode << " " << it->path().string();
        open.push_back(line.str());
      }
    }
  }
  EXPECT_EQ(open, std::vector<std::string>{}) << "group or others may enter these";
  EXPECT_EQ(named_after_the_program, std::vector<std::string>{});
  // WebKit's storage and caches are in the application's folders.
  fs::path webkit_data = data_folder() / "webkit";
  fs::path webkit_cache = home / ".cache" / build_info::app_id;
  ASSERT_TRUE(fs::is_directory(webkit_data));
  ASSERT_TRUE(fs::is_directory(webkit_cache));
  EXPECT_FALSE(fs::is_empty(webkit_data)) << "WebKit kept nothing there";
  EXPECT_FALSE(fs::is_empty(webkit_cache)) << "WebKit cached nothing there";
  EXPECT_EQ(mode_of(webkit_data), 0700u);
  EXPECT_EQ(mode_of(webkit_cache), 0700u);
}

TEST_F(Program, SigtermEndsItAsClosingTheMainWindowDoes) {
  XClient x(test::shared_desktop().display.name());
  test::Process program;
  std::optional<XWindow> main = start_to_main_window(program, x);
  ASSERT_TRUE(main);
  test::Process resize = test::Process::start(
      {"/usr/bin/xdotool", "windowsize", "--sync", std::to_string(main->id), "1100", "760"},
      {{"DISPLAY", test::shared_desktop().display.name()}});
  ASSERT_EQ(resize.wait_exit(30s), 0);
  ASSERT_TRUE(x.window_sized("Ventaro", 1100, 760));
  std::vector<pid_t> web_processes = children_of(program.pid());
  ASSERT_FALSE(web_processes.empty()) << "no web process to see end";

  ::kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.wait_exit(30s), 0) << read_file(dir.path() / "program.log");
  auto state = window_state();
  ASSERT_TRUE(state) << "the geometry was not saved";
  EXPECT_EQ((*state)["main"]["width"], 1100);
  EXPECT_EQ((*state)["main"]["height"], 760);
  for (pid_t pid : web_processes) EXPECT_TRUE(test::wait_until([&] { return ended(pid); }, 30s)) << pid;
}

// A session that ends, a terminal that closes or Ctrl-C while the updater window holds the start.
class ProgramInTheGate : public Program, public testing::WithParamInterface<int> {};

TEST_P(ProgramInTheGate, EndsWithZeroOnTheSignal) {
  test::PrivateKeyring keyring(env, dir.path() / "keyring.log");
  backend.on("GET", "/health", Reply::json(200, {{"status", "ok"}}));
  backend.on("GET", MANIFEST_PATH, Reply::json(200, {{"version", "1.7.0"}}).after(120s));
  XClient x(test::shared_desktop().display.name());
  test::Process program = start("program", loopback_env(), VENTARO_LOOPBACK_PROGRAM);
  ASSERT_TRUE(test::wait_until([&] { return x.window_sized("Ventaro", 272, 282).has_value(); }, 30s))
      << read_file(dir.path() / "program.log");
  ASSERT_TRUE(backend.wait_for_requests(2, 30s)) << "the gate is not waiting for the manifest";
  std::vector<pid_t> web_processes = children_of(program.pid());
  ASSERT_FALSE(web_processes.empty());

  ::kill(program.pid(), GetParam());
  EXPECT_EQ(program.wait_exit(30s), 0) << read_file(dir.path() / "program.log");
  EXPECT_EQ(startup_log().find("main window opened"), std::string::npos);
  for (pid_t pid : web_processes) EXPECT_TRUE(test::wait_until([&] { return ended(pid); }, 30s)) << pid;
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramInTheGate, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

TEST_F(Program, AKeyringPromptThatNobodyAnswersHoldsTheStartOnlyForItsBound) {
  // No keyring yet: storing the new database key asks for the password of a new keyring, on the
  // display, where nobody answers.
  test::SessionBus prompting_bus(dir.path() / "prompting-bus", test::shared_desktop().display.name());
  env["DBUS_SESSION_BUS_ADDRESS"] = prompting_bus.address();
  test::PrivateKeyring keyring(env, dir.path() / "keyring.log", test::PrivateKeyring::Start::WithoutKeyring);
  backend.on("GET", "/health", Reply::json(200, {{"status", "ok"}}));
  backend.on("GET", MANIFEST_PATH, Reply::json(200, {{"version", "1.7.0"}}));
  test::EnvChanges changes = loopback_env();
  constexpr auto BOUND = 15s;
  changes["VENTARO_LOOPBACK_CREDENTIAL_BOUND_MS"] = std::to_string(std::chrono::milliseconds(BOUND).count());
  auto started = std::chrono::steady_clock::now();
  test::Process first = start("first", changes, VENTARO_LOOPBACK_PROGRAM);

  // While the first start waits for the keyring, a second one hands over to it and ends with 0.
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(first.running()) << read_file(dir.path() / "first.log");
  EXPECT_EQ(startup_log(), "") << "the setup step is still waiting";
  test::Process second = start("second", changes, VENTARO_LOOPBACK_PROGRAM);
  EXPECT_EQ(second.wait_exit(10s), 0) << read_file(dir.path() / "second.log");
  EXPECT_EQ(startup_log(), "") << "the first start was still waiting when the second handed over";

  // Then the bound runs out, and the program starts online only: no key, no database.
  ASSERT_TRUE(
      test::wait_until([&] { return startup_log().find(" start 1.7.0\n") != std::string::npos; }, 40s))
      << read_file(dir.path() / "first.log");
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, BOUND);
  EXPECT_LT(took, BOUND + 10s);
  EXPECT_FALSE(fs::exists(data_folder() / "offline.db"));
  XClient x(test::shared_desktop().display.name());
  std::optional<XWindow> main;
  // Closed only once the gate has let go (the updater window gone), as a person would see it.
  ASSERT_TRUE(test::wait_until(
      [&] {
        main = x.window_sized("Ventaro", 1280, 820);
        return main && x.windows_titled("Ventaro").size() == 1 &&
               startup_log().find("main window opened") != std::string::npos;
      },
      30s))
      << read_file(dir.path() / "first.log");
  x.close(main->id);
  EXPECT_EQ(first.wait_exit(30s), 0) << read_file(dir.path() / "first.log");
}

TEST_F(Program, InstallsAPublishedSignedUpdateAndEnds) {
  // The installer records how it was started.
  fs::path record = dir.path() / "installer-arguments.txt";
  std::string installer =
      "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\n# " + std::string(200'000, 'x') + "\n";
  std::string signature =
      key.sign(installer, test::MinisignKey::trusted_comment("ventaro-1.8.0-installer", "1.8.0"));
  backend.on("GET", "/health", Reply::json(200, {{"status", "ok"}}));
  backend.on(
      "GET", MANIFEST_PATH,
      Reply::json(200, {{"version", "1.8.0"},
                        {"notes", "Mejoras"},
                        {"pub_date", "2026-01-31T09:05:07Z"},
                        {"platforms",
                         {{updater::platform_key(),
                           {{"url", backend.base_url() + PACKAGE_PATH}, {"signature", signature}}}}}}));
  backend.on("GET", PACKAGE_PATH, Reply::text(200, installer, "application/octet-stream"));

  test::Process program = start("update", loopback_env(), VENTARO_LOOPBACK_PROGRAM);
  EXPECT_EQ(program.wait_exit(60s), 0) << read_file(dir.path() / "update.log");
  ASSERT_TRUE(test::wait_until([&] { return read_file(record) == "--passive\n"; }, 30s))
      << "the installer was not started in its passive mode: " << read_file(record);
  EXPECT_EQ(backend.count("GET", PACKAGE_PATH), 1u);
  std::string log = startup_log();
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(\S+Z start 1\.7\.0\n\S+Z online true \(\d+ ms\)\n)"
                                               R"(\S+Z update 1\.8\.0 found \(\d+ ms\)\n)")))
      << log;
}

TEST_F(Program, TheTestCopyReachesNothingButLoopback) {
  test::EnvChanges elsewhere = loopback_env();
  elsewhere["VENTARO_LOOPBACK_BACKEND_URL"] = "https://api.example.com";
  test::Process program = start("elsewhere", elsewhere, VENTARO_LOOPBACK_PROGRAM);
  EXPECT_EQ(program.wait_exit(30s), 101);
  EXPECT_EQ(read_file(dir.path() / "elsewhere.log"),
            "the start-up context failed during its creation: VENTARO_LOOPBACK_BACKEND_URL is not an http(s) "
            "address on 127.0.0.1: https://api.example.com\n");
  EXPECT_EQ(startup_log(), "");
}

TEST_F(Program, WithoutADisplayItCannotStart) {
  test::EnvChanges no_display = env;
  no_display["DISPLAY"] = std::nullopt;
  test::Process program = start("no-display", no_display, VENTARO_PROGRAM);
  EXPECT_EQ(program.wait_exit(30s), 101);
  EXPECT_TRUE(read_file(dir.path() / "no-display.log").starts_with("Ventaro could not start: "))
      << read_file(dir.path() / "no-display.log");
  EXPECT_EQ(startup_log(), "");
}

}  // namespace
