#pragma once
// The program's frame: start-up, the road of each request of the private scheme, and the
// callbacks that the window host is given.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app.h"
#include "app/config.h"
#include "common/http.h"
#include "common/result.h"
#include "platform/window_host.h"

namespace app {

// What the program runs on: how the window host is built, and the platform services.
struct Platform {
  std::function<common::Result<std::shared_ptr<platform::WindowHost>>(const platform::HostSetup&)> build_host;
  std::shared_ptr<platform::CredentialStore> credentials;
  std::shared_ptr<platform::Shell> shell;
  std::shared_ptr<platform::Folders> folders;
  std::shared_ptr<platform::Spooler> spooler;
  std::shared_ptr<platform::SerialPorts> serial_ports;
  std::shared_ptr<platform::PrinterDevices> printer_devices;
  std::shared_ptr<platform::Installer> installer;
  // The steady clock when absent.
  std::shared_ptr<updater::Clock> clock;
  // Made when absent.
  std::shared_ptr<common::Runtime> runtime;
  // Changes the assembled configuration before anything reads it; a failure is a broken
  // configuration. The program sets none: its test copy points the addresses at loopback.
  std::function<common::Result<void>(StartupContext&)> adjust_configuration;
};

// Starts the program and runs it to its end; the process ends with the exit code.
[[noreturn]] void run(Platform platform);
// The same, returning the exit code instead of ending the process.
int run_program(Platform platform);

struct ThreadError {
  bool created = false;  // false: the thread could not be made; true: the work failed on it
  std::string message;
};
// Runs `work` on a thread of its own with a stack of `stack_bytes`, and waits for it.
common::Result<void, ThreadError> run_on_thread(size_t stack_bytes, const std::function<void()>& work);

// Called by the window host on the main thread; only starts the request's task.
void handle_protocol_request(AppHandle app, http::Request request, platform::SchemeResponder responder);
// The request task: routes the request and hands the answer back unchanged.
boost::asio::awaitable<void> serve_protocol_request(AppHandle app, http::Request request,
                                                    platform::SchemeResponder responder);

// Only the window "main" has its geometry remembered.
bool is_main_label(std::string_view label);
// A second start of the program: bring "main" (else "updater") out of the minimised state and focus it.
void focus_existing_window(AppHandle app, const std::vector<std::string>& args, const std::string& cwd);
// True refuses the exit: closing the last window while the start-up gate is active.
bool handle_run_event(const AppHandle& app, const platform::RunEvent& event);

}  // namespace app
