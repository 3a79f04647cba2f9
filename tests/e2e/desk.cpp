/*
 * Gives a test a desktop of its own, with a private home, display, session bus and keyring, and
 * runs the program in it. The constructor gathers the environment once; each start copies it, adds
 * the test's changes and writes a separate log. Page text is copied by key presses and colours
 * come from screenshots, both polled until they match or time runs out.
 */
#include "desk.h"

#include <thread>

#include "build_info.h"
#include "linux/child_process.h"
#include "support/wait.h"

namespace e2e {

using namespace std::chrono_literals;

fs::path artifacts_dir() {
  fs::path dir = VENTARO_E2E_ARTIFACTS;
  fs::create_directories(dir);
  return dir;
}

Desk::Desk(std::string name)
    : m_name(std::move(name)), m_home(m_dir.path() / "home"), m_bus(m_dir.path() / "bus") {
  m_env = test::private_home(m_home);
  m_env["DISPLAY"] = m_display.name();
  m_env["DBUS_SESSION_BUS_ADDRESS"] = m_bus.address();
  m_env["GDK_BACKEND"] = "x11";
  // The web client and the print dialog in Spanish, the program's first language.
  m_env["LANG"] = "C.UTF-8";
  m_env["LANGUAGE"] = "es";
  // Loopback only: no proxy of the machine's.
  for (const char* proxy :
       {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
    m_env[proxy] = std::nullopt;

  // Started after the bus address is set, so that keyring and program meet on the same private
  // bus.
  m_keyring = std::make_unique<test::PrivateKeyring>(m_env, m_dir.path() / "keyring.log");
  m_screen = std::make_unique<Screen>(m_display.name());
}

Desk::~Desk() {
  // Runs before the members are destroyed, so the program is stopped while its display and bus
  // still exist.
  stop_program();
}

fs::path Desk::data_dir() const {
  return m_home / ".local/share" / build_info::app_id;
}

void Desk::start_program(const test::EnvChanges& changes) {
  stop_program();
  // Counted before the log is named: the second start in the desk `outage` writes
  // `outage-program-2.log`, and program_log then reads that one.
  ++m_starts;
  test::EnvChanges env = m_env;
  for (const auto& [name, value] : changes) env[name] = value;
  m_program =
      test::Process::start({VENTARO_E2E_PROGRAM}, env,
                           artifacts_dir() / (m_name + "-program-" + std::to_string(m_starts) + ".log"));
}

void Desk::stop_program() {
  m_program.stop();
}

std::string Desk::program_log() const {
  return test::read_text(artifacts_dir() / (m_name + "-program-" + std::to_string(m_starts) + ".log"));
}

std::optional<ScreenWindow> Desk::main_window(std::chrono::milliseconds limit) {
  // The size matters as much as the title, since the updater and print windows are called
  // "Ventaro" too.
  return m_screen->wait_for_window("Ventaro", 1280, 820, limit);
}

std::string Desk::page_text() {
  std::optional<ScreenWindow> window = main_window(1s);
  if (!window) return {};
  // Takes the focus and replaces the clipboard, so a test has to set its focus again before it
  // types.
  m_screen->focus(*window);
  m_screen->keys({"Escape", "ctrl+a", "ctrl+c"});
  std::string text = m_screen->clipboard_text().value_or("");
  m_screen->keys({"Escape"});
  return text;
}

bool Desk::wait_for_text(const std::string& needle, std::chrono::milliseconds limit) {
  return wait_for([&](const std::string& text) { return text.find(needle) != std::string::npos; }, limit);
}

bool Desk::wait_for(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
  return test::wait_until(
      [&] {
        m_last_text = page_text();
        if (done(m_last_text)) return true;
        std::this_thread::sleep_for(200ms);
        return false;
      },
      limit);
}

fs::path Desk::keep_screenshot(const std::string& name) {
  fs::path file = artifacts_dir() / (m_name + "-" + name + ".png");
  m_screen->screenshot(file);
  return file;
}

fs::path Desk::keep_window_screenshot(const std::string& name, const ScreenWindow& window) {
  fs::path file = artifacts_dir() / (m_name + "-" + name + ".png");
  m_screen->screenshot(file, window);
  return file;
}

fs::path Desk::keep_settled_screenshot(const std::string& name, const ScreenWindow& window) {
  fs::path file = keep_window_screenshot(name, window);
  fs::path previous = file;
  previous += ".previous.png";
  // Takes at most ten more shots and stops once two in a row are alike; if none are, the last one
  // is kept without an error.
  for (int attempt = 0; attempt < 10; ++attempt) {
    fs::rename(file, previous);
    keep_window_screenshot(name, window);
    if (m_screen->same_pixels(previous, file)) break;
  }
  fs::remove(previous);
  return file;
}

std::optional<Colour> Desk::wait_for_colour(const std::string& name, int x, int y, const Colour& colour,
                                            std::chrono::milliseconds limit) {
  std::optional<Colour> seen;
  bool matched = test::wait_until(
      [&] {
        seen = m_screen->pixel(keep_screenshot(name), x, y);
        return seen && seen->near(colour);
      },
      limit);
  // The result is turned round: empty means the colour was found. Otherwise it is the colour of
  // the last attempt, or -1, -1, -1 if that attempt read no pixel.
  if (matched) return std::nullopt;
  return seen.value_or(Colour{-1, -1, -1});
}

}  // namespace e2e
