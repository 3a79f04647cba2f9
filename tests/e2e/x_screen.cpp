/*
 * Works a private X display in two ways: Xlib calls on one connection list the windows and read
 * the clipboard, while child processes give the input, take screenshots and compare pixels. The
 * child processes all go through run, which waits for each to end, so inputs take effect in the
 * order of the calls. The waits for a window poll titled_windows, and what they return is a copy
 * of that moment, not a live view. Answers of commands land in fixed scratch files that the next
 * call of the same kind overwrites.
 */
#include "x_screen.h"

#include <cstdio>
#include <sstream>
#include <thread>

#include "linux/child_process.h"
#include "linux/desktop.h"
#include "support/wait.h"

// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace e2e {

using namespace std::chrono_literals;

namespace {

Display* display_of(void* handle) {
  return static_cast<Display*>(handle);
}

// Bounds the wait for one command: xdotool with --sync blocks until the effect is there, which may
// never happen.
constexpr std::chrono::seconds COMMAND_LIMIT{30};

}  // namespace

// Each channel is compared alone and the bound is inclusive: with 8, (10,10,10) is near (18,2,10)
// but not near (19,10,10).
bool Colour::near(const Colour& other, int tolerance) const {
  return std::abs(red - other.red) <= tolerance && std::abs(green - other.green) <= tolerance &&
         std::abs(blue - other.blue) <= tolerance;
}

// Channels of 0 to 255 give seven characters, which fit the buffer with their terminator: 255,
// 128, 0 becomes #ff8000.
std::string Colour::text() const {
  char out[16];
  std::snprintf(out, sizeof out, "#%02x%02x%02x", red, green, blue);
  return out;
}

// The error handler belongs to the whole process, not to this connection, and stays after the
// Screen is gone. Xlib's default one would end the test process on the first failed request.
Screen::Screen(std::string display) : m_name(std::move(display)) {
  m_display = XOpenDisplay(m_name.c_str());
  if (m_display == nullptr) throw std::runtime_error("cannot open the display " + m_name);
  // Windows come and go while they are listed: a request about a gone one is not fatal here.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

Screen::~Screen() {
  XCloseDisplay(display_of(m_display));
}

// The temporary list lives until the loop ends, so its windows can be moved out.
std::vector<ScreenWindow> Screen::windows_titled(const std::string& title) {
  std::vector<ScreenWindow> found;
  for (ScreenWindow& w : titled_windows()) {
    if (w.title == title) found.push_back(std::move(w));
  }
  return found;
}

// Looks only at direct children of the root window, which is where a program's top-level windows
// are when no window manager puts them in frames.
std::vector<ScreenWindow> Screen::titled_windows() {
  Display* d = display_of(m_display);
  std::vector<ScreenWindow> found;
  ::Window root = DefaultRootWindow(d);
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    // A window may vanish after XQueryTree listed it; the call then returns zero and the window is
    // skipped.
    if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    char* name = nullptr;
    if (!XFetchName(d, children[i], &name) || name == nullptr) continue;
    int x = 0;
    int y = 0;
    ::Window child = 0;
    // The position in the attributes is relative to the parent and counts the border. This one is
    // the corner of the content on the root window, which clicks and crops need.
    XTranslateCoordinates(d, children[i], root, 0, 0, &x, &y, &child);
    found.push_back({children[i], name, x, y, attributes.width, attributes.height});
    XFree(name);
  }
  if (children) XFree(children);
  return found;
}

// The pause sits inside the predicate, so the display is asked about every 50 ms. When time runs
// out, found is still empty.
std::optional<ScreenWindow> Screen::wait_for_first(const std::function<bool(const ScreenWindow&)>& wanted,
                                                   std::chrono::milliseconds limit) {
  std::optional<ScreenWindow> found;
  test::wait_until(
      [&] {
        for (const ScreenWindow& w : titled_windows()) {
          if (wanted(w)) {
            found = w;
            return true;
          }
        }
        std::this_thread::sleep_for(50ms);
        return false;
      },
      limit);
  return found;
}

// The size must match exactly, so a window that is mapped first and resized later is found only
// after the resize.
std::optional<ScreenWindow> Screen::wait_for_window(const std::string& title, int width, int height,
                                                    std::chrono::milliseconds limit) {
  return wait_for_first(
      [&](const ScreenWindow& w) { return w.title == title && w.width == width && w.height == height; },
      limit);
}

std::optional<ScreenWindow> Screen::wait_for_dialog(std::chrono::milliseconds limit) {
  return wait_for_first([](const ScreenWindow& w) { return !w.title.empty() && w.title != "Ventaro"; },
                        limit);
}

// Asks the owner of CLIPBOARD for UTF8_STRING on a window of our own and reads the answer from
// its property, in pieces when the owner sends it incrementally.
std::optional<std::string> Screen::clipboard_text(std::chrono::milliseconds limit) {
  Display* d = display_of(m_display);
  ::Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  // Selected before the request, so that no notice of an arriving piece is missed.
  XSelectInput(d, window, PropertyChangeMask);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom incremental = XInternAtom(d, "INCR", False);
  const Atom property = XInternAtom(d, "VENTARO_TEST_CLIPBOARD", False);
  XConvertSelection(d, clipboard, utf8, property, window, CurrentTime);
  XFlush(d);

  // Reads the property whole and deletes it; false when it is not there.
  auto take = [&](std::string& into, Atom& type) {
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so up to 64 MiB are read at once. Deleting on reading also
    // tells an incremental owner to send the next piece.
    if (XGetWindowProperty(d, window, property, 0, 1L << 24, True, AnyPropertyType, &type, &format, &items,
                           &after, &data) != Success) {
      return false;
    }
    if (data != nullptr) {
      into.assign(reinterpret_cast<char*>(data), items * static_cast<unsigned long>(format / 8));
      XFree(data);
    }
    return true;
  };

  std::optional<std::string> text;
  bool pieces = false;
  std::string whole;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // XNextEvent blocks on an empty queue, and the deadline would then not be looked at. The
    // deadline covers the whole transfer, not each piece.
    if (XPending(d) == 0) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == SelectionNotify && event.xselection.requestor == window) {
      if (event.xselection.property == 0) break;  // the owner refused, or there is none
      std::string first;
      Atom type = 0;
      if (!take(first, type)) break;
      if (type != incremental) {
        text = first;
        break;
      }
      pieces = true;  // deleting the property asked for the first piece
    } else if (pieces && event.type == PropertyNotify && event.xproperty.window == window &&
               event.xproperty.atom == property && event.xproperty.state == PropertyNewValue) {
      // Our own deletions raise PropertyNotify too; the test for PropertyNewValue keeps them from
      // being read as an empty last piece.
      std::string piece;
      Atom type = 0;
      if (!take(piece, type)) break;
      // An empty piece ends the transfer: "ab", "cd", "" gives "abcd". Without it the text stays
      // none, never a part.
      if (piece.empty()) {
        text = whole;
        break;
      }
      whole += piece;
    }
  }
  XDestroyWindow(d, window);
  XFlush(d);
  return text;
}

// True only for exit status 0. The input methods drop this result, so a failed key or click shows
// only as a missing effect.
bool Screen::run(const std::vector<std::string>& argv, const std::optional<fs::path>& output) {
  test::Process process = test::Process::start(argv, {{"DISPLAY", m_name}}, output);
  return process.wait_exit(COMMAND_LIMIT) == 0;
}

void Screen::focus(const ScreenWindow& window) {
  // Without a window manager the keyboard goes where the input focus is set.
  run({"/usr/bin/xdotool", "windowfocus", "--sync", std::to_string(window.id)});
}

void Screen::keys(const std::vector<std::string>& names) {
  std::vector<std::string> argv{"/usr/bin/xdotool", "key", "--delay", "40"};
  argv.insert(argv.end(), names.begin(), names.end());
  run(argv);
}

// The "--" lets a text that begins with a dash be typed, not read as an option.
void Screen::type(const std::string& text) {
  run({"/usr/bin/xdotool", "type", "--delay", "15", "--", text});
}

void Screen::click(int x, int y) {
  run({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
}

bool Screen::screenshot(const fs::path& file) {
  return run({"/usr/bin/import", "-display", m_name, "-window", "root", file.string()});
}

// Crops the root image to an area such as 800x600+10+20, so whatever covers the window is in it
// too. With +repage, pixel (0,0) of the file is the window's corner.
bool Screen::screenshot(const fs::path& file, const ScreenWindow& window) {
  const std::string area = std::to_string(window.width) + "x" + std::to_string(window.height) + "+" +
                           std::to_string(window.x) + "+" + std::to_string(window.y);
  return run(
      {"/usr/bin/import", "-display", m_name, "-window", "root", "-crop", area, "+repage", file.string()});
}

bool Screen::same_pixels(const fs::path& a, const fs::path& b) {
  // 0 when they are alike, 1 when not; the count of differing pixels goes to the output.
  return run({"/usr/bin/compare", "-metric", "AE", a.string(), b.string(), "null:"},
             m_scratch.path() / "compare.txt");
}

// The expression yields channels from 0 to 1, scaled here to a line such as "255 128 0"; fewer
// than three numbers give none.
std::optional<Colour> Screen::pixel(const fs::path& image, int x, int y) {
  const fs::path answer = m_scratch.path() / "pixel.txt";
  const std::string at = std::to_string(x) + "," + std::to_string(y);
  if (!run({"/usr/bin/convert", image.string(), "-format",
            "%[fx:round(255*p{" + at + "}.r)] %[fx:round(255*p{" + at + "}.g)] %[fx:round(255*p{" + at +
                "}.b)]",
            "info:"},
           answer)) {
    return std::nullopt;
  }
  std::istringstream in(test::read_text(answer));
  Colour colour;
  if (!(in >> colour.red >> colour.green >> colour.blue)) return std::nullopt;
  return colour;
}

}  // namespace e2e
