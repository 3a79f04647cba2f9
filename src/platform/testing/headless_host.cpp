/*
 * Window calls edit the records in m_windows under m_mutex, while run() makes its calling thread
 * the main thread and works off m_queue until m_end_code holds a value. Page loads, scheme
 * requests, user closes and second starts go through post(), which queues them for that loop, or
 * runs them at once when no loop runs or the caller is already the main thread. An exit request
 * passes on_run_event before it may set m_end_code; quit() sets it directly. Callbacks run with
 * m_mutex released, because it is not recursive and they may call back into the host.
 */
#include "platform/testing/headless_host.h"

#include <cstdio>

namespace platform::testing {

void HeadlessHost::set_scheme_handler(SchemeHandler handler) {
  std::lock_guard lock(m_mutex);
  m_scheme = std::move(handler);
}

int HeadlessHost::run(RunOptions options) {
  {
    std::lock_guard lock(m_mutex);
    m_options = std::move(options);
    m_running = true;
    m_main = std::this_thread::get_id();
  }
  // Setup runs unlocked with m_running already true: it can open windows, and work that other
  // threads post meanwhile waits for the loop.
  if (m_options.setup) {
    auto setup = m_options.setup();
    if (!setup) {
      std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().message.c_str());
      std::lock_guard lock(m_mutex);
      m_running = false;
      m_end_code = 101;
      return 101;
    }
  }
  std::unique_lock lock(m_mutex);
  // Tests whether a code is present, not its value, so exit code 0 ends the loop too.
  while (!m_end_code) {
    m_cv.wait(lock, [&] { return !m_queue.empty() || m_end_code; });
    while (!m_queue.empty() && !m_end_code) {
      auto work = std::move(m_queue.front());
      m_queue.pop_front();
      // The job has left the queue but is not done; m_busy keeps drain() waiting until it returns.
      ++m_busy;
      lock.unlock();
      work();
      lock.lock();
      --m_busy;
      m_cv.notify_all();
    }
  }
  m_running = false;
  // Work still queued when the end code arrives is dropped; a future from request() whose work was
  // among it reports broken_promise.
  m_queue.clear();
  m_cv.notify_all();
  return *m_end_code;
}

void HeadlessHost::post(std::function<void()> work) {
  std::unique_lock lock(m_mutex);
  if (!m_running || std::this_thread::get_id() == m_main) {
    lock.unlock();
    work();
    return;
  }
  m_queue.push_back(std::move(work));
  m_cv.notify_all();
}

// Unlike post(), this queues work from the main thread too while the loop runs, so it starts only
// after the current job returns.
void HeadlessHost::run_on_main(std::function<void()> work) {
  std::unique_lock lock(m_mutex);
  if (!m_running) {
    lock.unlock();
    work();
    return;
  }
  m_queue.push_back(std::move(work));
  m_cv.notify_all();
}

// True also when no loop runs, false when the limit passes. A job on the main thread that calls
// this waits out the whole limit, since it counts in m_busy itself.
bool HeadlessHost::drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, limit, [&] { return !m_running || (m_queue.empty() && m_busy == 0); });
}

common::Result<void, HostError> HeadlessHost::open_window(WindowOptions options) {
  std::lock_guard lock(m_mutex);
  // Planned failures come before the label check: with a count of 2, two opens fail whatever their
  // label and the third is checked as usual.
  if (m_open_failures > 0) {
    --m_open_failures;
    return tl::unexpected(HostError{HostError::Kind::NotRunning, m_open_failure_message});
  }
  if (m_windows.contains(options.label)) return tl::unexpected(label_in_use(options.label));
  Window window;
  window.visible = options.visible;
  // A window opened hidden is never focused: visible false with focused true gives false. Both are
  // read before options is moved away.
  window.focused = options.visible && options.focused;
  window.options = std::move(options);
  // A copy, because the window that holds the label is moved in the same emplace call.
  std::string label = window.options.label;
  m_windows.emplace(std::move(label), std::move(window));
  return {};
}

bool HeadlessHost::has_window(const std::string& label) {
  std::lock_guard lock(m_mutex);
  return m_windows.contains(label);
}

std::vector<std::string> HeadlessHost::window_labels() {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> labels;
  for (const auto& [label, _] : m_windows) labels.push_back(label);
  return labels;
}

bool HeadlessHost::is_visible(const std::string& label) {
  std::lock_guard lock(m_mutex);
  auto it = m_windows.find(label);
  return it != m_windows.end() && it->second.visible;
}

// Supplies the whole function body, return included, and runs `body` with m_mutex held. A comma
// outside parentheses in `body` would split the macro argument.
#define WITH_WINDOW(label, body)                                             \
  std::lock_guard lock(m_mutex);                                             \
  auto it = m_windows.find(label);                                           \
  if (it == m_windows.end()) return tl::unexpected(window_not_found(label)); \
  Window& w = it->second;                                                    \
  body;                                                                      \
  return {}

common::Result<void, HostError> HeadlessHost::show(const std::string& label) {
  WITH_WINDOW(label, w.visible = true);
}
common::Result<void, HostError> HeadlessHost::hide(const std::string& label) {
  WITH_WINDOW(label, w.visible = false; w.focused = false);
}
common::Result<void, HostError> HeadlessHost::focus(const std::string& label) {
  WITH_WINDOW(label, w.focused = true);
}
common::Result<void, HostError> HeadlessHost::unminimize(const std::string& label) {
  WITH_WINDOW(label, w.minimized = false);
}
common::Result<void, HostError> HeadlessHost::set_icon(const std::string& label, const Icon& icon) {
  // Checked before the lookup, so a bad icon for an unknown label reports InvalidArgument, not
  // NotFound.
  if (auto checked = check_icon(icon); !checked) return checked;
  WITH_WINDOW(label, w.icon = icon);
}
common::Result<void, HostError> HeadlessHost::print(const std::string& label) {
  WITH_WINDOW(label, ++w.print_requests);
}

#undef WITH_WINDOW

common::Result<void, HostError> HeadlessHost::destroy(const std::string& label) {
  std::lock_guard lock(m_mutex);
  if (m_windows.erase(label) == 0) return tl::unexpected(window_not_found(label));
  return {};
}

void HeadlessHost::close_request(std::optional<int> code) {
  RunEvent event{RunEvent::Kind::ExitRequested, code};
  bool prevented = m_options.on_run_event && m_options.on_run_event(event);
  if (prevented) return;
  std::lock_guard lock(m_mutex);
  // A close without a code, as from user_close(), ends the run with 0.
  m_end_code = code.value_or(0);
  m_cv.notify_all();
}

bool HeadlessHost::exit(int code) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_running) {
      m_requested_exit = code;
      return true;
    }
  }
  // True means the request was handed over; on_run_event can still prevent the exit.
  post([this, code] { close_request(code); });
  return true;
}

// Skips on_run_event, so nothing can prevent this end; a job already running finishes first.
void HeadlessHost::quit(int code) {
  std::lock_guard lock(m_mutex);
  m_end_code = code;
  m_cv.notify_all();
}

std::future<http::Answer> HeadlessHost::request(http::Request request) {
  // Shared, because std::function needs a copyable callable and a promise can only be moved.
  auto promise = std::make_shared<std::promise<http::Answer>>();
  auto future = promise->get_future();
  this->request(std::move(request),
                [promise](http::Answer answer) { promise->set_value(std::move(answer)); });
  return future;
}

void HeadlessHost::request(http::Request request, SchemeResponder responder) {
  post([this, request = std::move(request), responder = std::move(responder)]() mutable {
    SchemeHandler handler;
    {
      std::lock_guard lock(m_mutex);
      // Looked up when the work runs, so a handler set after the request was queued still serves
      // it.
      handler = m_scheme;
    }
    if (!handler) {
      responder(http::Answer{.status = 404, .headers = {}, .body = {}});
      return;
    }
    handler(std::move(request), std::move(responder));
  });
}

void HeadlessHost::fail_next_opens(int count, std::string message) {
  std::lock_guard lock(m_mutex);
  m_open_failures = count;
  m_open_failure_message = std::move(message);
}

void HeadlessHost::finish_load(const std::string& label) {
  post([this, label] {
    std::function<void(const std::string&, PageLoad)> handler;
    {
      std::lock_guard lock(m_mutex);
      auto it = m_windows.find(label);
      if (it == m_windows.end()) return;
      // A copy, so the handler stays alive even if it destroys its own window during Started.
      handler = it->second.options.on_page_load;
    }
    if (!handler) return;
    handler(label, PageLoad::Started);
    handler(label, PageLoad::Finished);
  });
}

void HeadlessHost::minimize(const std::string& label) {
  std::lock_guard lock(m_mutex);
  if (auto it = m_windows.find(label); it != m_windows.end()) {
    it->second.minimized = true;
    it->second.focused = false;
  }
}

void HeadlessHost::user_close(const std::string& label) {
  post([this, label] {
    bool last = false;
    {
      std::lock_guard lock(m_mutex);
      if (m_windows.erase(label) == 0) return;
      last = m_windows.empty();
    }
    // The window is gone even if the exit is then prevented. destroy() does not ask for an exit.
    if (last) close_request(std::nullopt);
  });
}

void HeadlessHost::second_instance(std::vector<std::string> args, std::string cwd) {
  post([this, args = std::move(args), cwd = std::move(cwd)] {
    if (m_options.on_second_instance) m_options.on_second_instance(args, cwd);
  });
}

std::optional<HeadlessHost::Window> HeadlessHost::window(const std::string& label) {
  std::lock_guard lock(m_mutex);
  auto it = m_windows.find(label);
  if (it == m_windows.end()) return std::nullopt;
  return it->second;
}

std::optional<int> HeadlessHost::requested_exit() const {
  std::lock_guard lock(m_mutex);
  return m_requested_exit;
}

}  // namespace platform::testing
