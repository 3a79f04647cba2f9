#pragma once
// A window host without a display, for tests and developer tools: it keeps the windows as records,
// runs its event loop on the thread that calls run(), and lets a test play the webview and the user.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/window_host.h"

namespace platform::testing {

class HeadlessHost : public WindowHost {
 public:
  struct Window {
    WindowOptions options;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    int print_requests = 0;
    std::optional<Icon> icon;
  };

  void set_scheme_handler(SchemeHandler handler) override;
  int run(RunOptions options) override;

  common::Result<void, HostError> open_window(WindowOptions options) override;
  bool has_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  bool is_visible(const std::string& label) override;
  common::Result<void, HostError> show(const std::string& label) override;
  common::Result<void, HostError> hide(const std::string& label) override;
  common::Result<void, HostError> focus(const std::string& label) override;
  common::Result<void, HostError> unminimize(const std::string& label) override;
  common::Result<void, HostError> destroy(const std::string& label) override;
  common::Result<void, HostError> set_icon(const std::string& label, const Icon& icon) override;
  common::Result<void, HostError> print(const std::string& label) override;
  void run_on_main(std::function<void()> work) override;
  bool exit(int code) override;

  // --- what a test plays ---
  // A request of the webview to the private scheme; the future holds the answer.
  std::future<http::Answer> request(http::Request request);
  // The same, with the answer handed to `responder` on whichever thread completes it.
  void request(http::Request request, SchemeResponder responder);
  // The next `count` window builds fail with `message`, as a host whose loop cannot take them.
  void fail_next_opens(int count, std::string message);
  // The window's page finished loading (page-load handler: started, then finished).
  void finish_load(const std::string& label);
  // The user minimised or closed a window; closing the last one asks the loop to exit.
  void minimize(const std::string& label);
  void user_close(const std::string& label);
  // A second start of the program handed over its arguments.
  void second_instance(std::vector<std::string> args, std::string cwd);
  // Ends a running loop from outside, as if the process were stopped.
  void quit(int code);

  std::optional<Window> window(const std::string& label);
  // The code of the last exit asked for with exit(), while no loop ran.
  std::optional<int> requested_exit() const;
  // Waits until no work is queued for the main thread (or the time is up).
  bool drain(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  void post(std::function<void()> work);
  void close_request(std::optional<int> code);

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_queue;
  bool m_running = false;
  size_t m_busy = 0;
  std::optional<int> m_end_code;
  std::optional<int> m_requested_exit;
  std::thread::id m_main;
  RunOptions m_options;
  SchemeHandler m_scheme;
  std::map<std::string, Window> m_windows;
  int m_open_failures = 0;
  std::string m_open_failure_message;
};

}  // namespace platform::testing
