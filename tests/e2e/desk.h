#pragma once
// A shop's computer for one test: a private X server, session bus, unlocked keyring and home, the
// real program started in them, and what a person sees and does in its windows.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux/desktop.h"
#include "support/temp_dir.h"
#include "x_screen.h"

namespace e2e {

// Where the test's screenshots and logs are kept for a reader.
fs::path artifacts_dir();

class Desk {
 public:
  explicit Desk(std::string name);
  ~Desk();

  Screen& screen() { return *m_screen; }
  const fs::path& home() const { return m_home; }
  const std::string& bus_address() const { return m_bus.address(); }
  // The program's own folder of the application identifier (offline.db, printers.json, logs).
  fs::path data_dir() const;

  // Starts the program as a person would, from the desktop, with these changes to its
  // environment; one instance at a time.
  void start_program(const test::EnvChanges& changes = {});
  // Closes it as the session does at logout (SIGTERM), waiting for it to end.
  void stop_program();
  std::string program_log() const;

  // The main window, once it is shown within the limit.
  std::optional<ScreenWindow> main_window(std::chrono::milliseconds limit = std::chrono::seconds(40));

  // The text of the main window's page as a person copies it: leave the field (Escape), select
  // all, copy, then leave the selection again.
  std::string page_text();
  // Waits until the page's text contains the needle; the last text read is kept for messages.
  bool wait_for_text(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool wait_for(const std::function<bool(const std::string&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30));
  const std::string& last_text() const { return m_last_text; }

  // A screenshot kept with the test's output under its name.
  fs::path keep_screenshot(const std::string& name);
  // One window of it, cut out of the screen.
  fs::path keep_window_screenshot(const std::string& name, const ScreenWindow& window);
  // The window once it has settled: two screenshots in a row the same (reading the page's text
  // leaves a selection that takes a moment to disappear).
  fs::path keep_settled_screenshot(const std::string& name, const ScreenWindow& window);
  // Takes screenshots until the pixel shows the colour (the page draws a moment after it
  // changes); the last one is kept under the name. The colour seen last, when it never matched.
  std::optional<Colour> wait_for_colour(const std::string& name, int x, int y, const Colour& colour,
                                        std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  std::string m_name;
  test::TempDir m_dir;
  fs::path m_home;
  test::VirtualDisplay m_display;
  test::SessionBus m_bus;
  std::unique_ptr<test::PrivateKeyring> m_keyring;
  test::EnvChanges m_env;
  std::unique_ptr<Screen> m_screen;
  test::Process m_program;
  int m_starts = 0;
  std::string m_last_text;
};

}  // namespace e2e
