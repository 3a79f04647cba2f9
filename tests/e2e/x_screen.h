#pragma once
// The program's screen as a person meets it, through a private X server: the windows it maps,
// the keys and clicks a person gives (xdotool), the text a person can select and copy, and the
// pixels a person sees (ImageMagick).
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace e2e {

namespace fs = std::filesystem;

struct ScreenWindow {
  unsigned long id = 0;
  std::string title;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// An RGB colour read from the screen.
struct Colour {
  int red = 0;
  int green = 0;
  int blue = 0;
  // Within `tolerance` in each channel: the webview draws through a compositor that may round.
  bool near(const Colour& other, int tolerance = 8) const;
  std::string text() const;
};

class Screen {
 public:
  explicit Screen(std::string display);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  const std::string& display() const { return m_name; }

  // The mapped top-level windows with this title, with their place on the screen.
  std::vector<ScreenWindow> windows_titled(const std::string& title);
  // Every mapped top-level window that has a title.
  std::vector<ScreenWindow> titled_windows();
  // The first mapped window with the title and size, once it is there within the limit.
  std::optional<ScreenWindow> wait_for_window(const std::string& title, int width, int height,
                                              std::chrono::milliseconds limit);

  // A dialog of the program: a titled window other than its webview windows, which are all
  // titled "Ventaro".
  std::optional<ScreenWindow> wait_for_dialog(std::chrono::milliseconds limit);

  // What the clipboard holds as UTF-8 text; none when nobody owns it or it does not answer.
  std::optional<std::string> clipboard_text(std::chrono::milliseconds limit = std::chrono::seconds(5));

  // Input, through the XTEST extension as a keyboard and a mouse would give it.
  void focus(const ScreenWindow& window);
  void keys(const std::vector<std::string>& names);  // xdotool key names: "Tab", "ctrl+a", "F8"
  void type(const std::string& text);
  void click(int x, int y);

  // The whole screen as a PNG file, or one window of it.
  bool screenshot(const fs::path& file);
  bool screenshot(const fs::path& file, const ScreenWindow& window);
  // Whether two screenshots show the same pixels.
  bool same_pixels(const fs::path& a, const fs::path& b);
  // The colour of one pixel of a screenshot.
  std::optional<Colour> pixel(const fs::path& image, int x, int y);

 private:
  bool run(const std::vector<std::string>& argv, const std::optional<fs::path>& output = std::nullopt);
  std::optional<ScreenWindow> wait_for_first(const std::function<bool(const ScreenWindow&)>& wanted,
                                             std::chrono::milliseconds limit);

  std::string m_name;
  test::TempDir m_scratch;    // what the commands answer
  void* m_display = nullptr;  // Display*, kept out of this header: Xlib's macros clash with others
};

}  // namespace e2e
