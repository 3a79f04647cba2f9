#pragma once
// The window host: windows with webviews addressed by label, the private URL scheme, the event loop
// on the main thread and the exit. The core reaches windows only through this interface.
//
// Every member may be called from any thread; window work is carried out on the main thread and the
// caller waits for its result. Handlers given to the host are called on the main thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http.h"
#include "common/result.h"

namespace platform {

struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // four bytes per point, rows top to bottom
};

enum class PageLoad { Started, Finished };

// What the download handler is told, and what it may change.
struct DownloadEvent {
  enum class Kind { Requested, Finished };
  Kind kind = Kind::Requested;
  std::string url;
  // requested: the destination the webview proposes, which the handler may replace.
  // finished: the path the webview reports, when it reports one.
  std::optional<std::filesystem::path> path;
  bool success = false;  // finished only
};

struct WindowOptions {
  std::string label;
  std::string url;
  std::string title;
  double width = 800;  // inner size in logical units
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool visible = true;
  bool focused = true;
  bool transparent = false;
  bool decorations = true;
  bool skip_taskbar = false;
  bool shadow = true;
  bool center = false;                      // on the primary monitor
  std::optional<uint32_t> background_rgba;  // e.g. 0xffffffff for white
  bool light_theme = false;

  // Handlers; an absent handler leaves the host's default behaviour.
  std::function<void(const std::string& label, PageLoad)> on_page_load;
  // True lets the webview navigate to the URL.
  std::function<bool(const std::string& label, const std::string& url)> on_navigation;
  // The page asked for a new window (a link with a target, window.open). The webview never opens a
  // window of its own: what happens is the handler's choice.
  std::function<void(const std::string& label, const std::string& url)> on_new_window;
  // For a requested download: true allows it (at the possibly replaced path).
  std::function<bool(const std::string& label, DownloadEvent&)> on_download;
};

// Run events the host reports to the program's callback.
struct RunEvent {
  enum class Kind { ExitRequested };
  Kind kind = Kind::ExitRequested;
  // None when the user closed the last window. SIGTERM, SIGINT and SIGHUP, which the GTK host
  // takes on its loop, ask with 0: they end the run as the program's own exit with that code does.
  std::optional<int> exit_code;
};

// Why a window operation failed: callers decide by the kind; the text is for people (the start-up
// log, the setup error).
struct HostError {
  enum class Kind {
    NotFound,         // no window has the label
    Duplicate,        // a window with the label exists already
    InvalidArgument,  // the request cannot be carried out as given (an icon whose points do not fit)
    NotRunning,       // the event loop is not running, or did not take the work in time
  };
  Kind kind = Kind::NotRunning;
  std::string message;
};

// The errors and checks that every window host gives alike.
HostError window_not_found(std::string_view label);
HostError label_in_use(std::string_view label);
HostError loop_not_running();
common::Result<void, HostError> check_icon(const Icon& icon);

// For a caller that only passes the text on, such as the setup step.
inline common::Error as_error(const HostError& error) {
  return common::Error{error.message};
}

// Completes one request of the private scheme; may be called from any thread, once.
using SchemeResponder = std::function<void(http::Answer)>;
using SchemeHandler = std::function<void(http::Request, SchemeResponder)>;

// Where the webview keeps what web content stores.
struct WebStorage {
  std::filesystem::path data;
  std::filesystem::path cache;
};

// What the program registers with the window host before it is built.
struct HostSetup {
  // The single-instance guard: one running instance per application identifier.
  std::string app_id;
  // The window-geometry store: its file (none: nothing is remembered) and the windows it keeps.
  std::optional<std::filesystem::path> window_state_file;
  std::function<bool(std::string_view label)> remember_window;
  // Makes the folders of the webview's own storage (local storage, HSTS, cache storage) and of its
  // caches; called when the host builds its webview, before anything is written there, and a
  // failure fails the build. None: nothing of it is kept once the run ends.
  std::function<common::Result<WebStorage>()> web_storage;
};

struct RunOptions {
  // Runs once on the main thread when the loop is ready, before any window exists. An error stops
  // the program with "Failed to setup app: " and the error, and exit code 101.
  std::function<common::Result<void>()> setup;
  // True prevents the exit that the event asks for.
  std::function<bool(const RunEvent&)> on_run_event;
  // A second start of the program handed over its arguments and working folder.
  std::function<void(const std::vector<std::string>& args, const std::string& cwd)> on_second_instance;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Registers the handler of the private scheme; called before run().
  virtual void set_scheme_handler(SchemeHandler handler) = 0;

  // Runs the event loop on the calling thread until the program ends; returns the exit code. In a
  // second start of the program it hands the arguments to the running instance and returns 0.
  virtual int run(RunOptions options) = 0;

  virtual common::Result<void, HostError> open_window(WindowOptions options) = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual bool is_visible(const std::string& label) = 0;
  virtual common::Result<void, HostError> show(const std::string& label) = 0;
  virtual common::Result<void, HostError> hide(const std::string& label) = 0;
  virtual common::Result<void, HostError> focus(const std::string& label) = 0;
  virtual common::Result<void, HostError> unminimize(const std::string& label) = 0;
  virtual common::Result<void, HostError> destroy(const std::string& label) = 0;
  virtual common::Result<void, HostError> set_icon(const std::string& label, const Icon& icon) = 0;
  // Opens the print dialog for the page that the window's webview shows; returns once it is asked for.
  virtual common::Result<void, HostError> print(const std::string& label) = 0;

  // Runs work on the main thread, without waiting for it.
  virtual void run_on_main(std::function<void()> work) = 0;
  // Asks the event loop to end with this exit code; false when the request cannot be delivered.
  virtual bool exit(int code) = 0;
};

}  // namespace platform
