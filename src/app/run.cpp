/*
 * Carries the program from the built-in configuration to the exit code. run_program assembles the
 * context on a thread of its own, builds the window host, then the App around it, registers the
 * context as a shared state and enters the host's event loop. From there the host calls back: the
 * setup step, each request of the private scheme, a second start and exit events. The context has
 * to be registered before the loop starts, because the setup step looks it up.
 */
#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "app/folders.h"
#include "app/setup.h"
#include "app/updater/state.h"
#include "server/assets.h"
#include "server/router.h"

namespace app {

namespace {

// The built-in configuration is assembled on a thread with a stack of this size.
constexpr size_t CONFIGURATION_STACK = 8u << 20;
constexpr int COULD_NOT_START = 101;

void print_error(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Lives on the stack of run_on_thread, which joins the thread before it returns, so the pointer
// given to the thread stays valid for as long as it runs.
struct ThreadWork {
  const std::function<void()>* work;
  std::optional<std::string> failure;
};

// An exception that left a thread's start function would end the process, so each one is turned
// into text in the job for the joining thread to report.
void* thread_main(void* argument) {
  auto* job = static_cast<ThreadWork*>(argument);
  try {
    (*job->work)();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

// The pthread calls return their error number instead of setting errno, hence strerror(rc). A
// stack size that is refused skips the creation and is reported like a failed one, with created
// false.
common::Result<void, ThreadError> run_on_thread(size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (int rc = pthread_attr_init(&attributes); rc != 0)
    return tl::unexpected(ThreadError{false, std::strerror(rc)});
  ThreadWork job{&work, std::nullopt};
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attributes, stack_bytes);
  if (rc == 0) rc = pthread_create(&thread, &attributes, thread_main, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) return tl::unexpected(ThreadError{false, std::strerror(rc)});
  pthread_join(thread, nullptr);
  if (job.failure) return tl::unexpected(ThreadError{true, *job.failure});
  return {};
}

int run_program(Platform platform) {
  // What is registered with the window host, in order: the single-instance guard, the
  // window-geometry store (only "main"), the private scheme and the setup step.
  platform::HostSetup host_setup;
  host_setup.remember_window = is_main_label;

  // Both are written on the configuration thread and read only after run_on_thread has joined it,
  // so they need no lock.
  std::optional<StartupContext> context;
  std::optional<std::string> broken;
  auto assembled = run_on_thread(CONFIGURATION_STACK, [&] {
    auto built = build_startup_context(server::assets::WEB_CLIENT_BUNDLE);
    if (built && platform.adjust_configuration) {
      if (auto adjusted = platform.adjust_configuration(*built); !adjusted)
        built = tl::unexpected(adjusted.error());
    }
    if (built) {
      context = std::move(*built);
    } else {
      broken = built.error().message;
    }
  });
  // Three failures end here: the thread was not made (created is false), the work threw (created
  // is true and broken is empty), or the configuration returned an error (broken holds its
  // message).
  if (!assembled || broken) {
    if (!assembled && !assembled.error().created) {
      print_error("unable to create thread with 8MiB stack: " + assembled.error().message);
    } else {
      print_error("the start-up context failed during its creation: " +
                  (broken ? *broken : assembled.error().message));
    }
    return COULD_NOT_START;
  }
  // A copy, because the context is moved into the state registry further down while the identifier
  // is still needed by the callbacks and the App.
  const std::string app_id = context->settings.app_id;
  host_setup.app_id = app_id;
  // Without a roaming folder the path stays empty and the start goes on.
  if (auto roaming = platform.folders->roaming_data()) {
    host_setup.window_state_file = *roaming / app_id / ".window-state.json";
  }
  // Made private by the host before WebKit, which would make them open to everyone, writes there.
  host_setup.web_storage = [folders = platform.folders, app_id] {
    return made_web_storage(*folders, app_id);
  };

  auto host = platform.build_host(host_setup);
  if (!host) {
    print_error("Ventaro could not start: " + host.error().message);
    return COULD_NOT_START;
  }
  std::shared_ptr<common::Runtime> runtime =
      platform.runtime ? platform.runtime : std::make_shared<common::Runtime>();
  auto app = std::make_shared<App>(
      runtime,
      Services{*host, platform.credentials, platform.shell, platform.folders, platform.spooler,
               platform.serial_ports, platform.printer_devices, platform.installer, platform.clock},
      app_id);
  // The configuration is read at run time by the setup step, the updater and the windows' icon.
  app->states().manage(std::make_shared<StartupContext>(std::move(*context)));

  // The host keeps these callbacks, and the application keeps the host: they hold it weakly.
  std::weak_ptr<App> weak = app;
  (*host)->set_scheme_handler([weak](http::Request request, platform::SchemeResponder responder) {
    if (auto app = weak.lock())
      handle_protocol_request(std::move(app), std::move(request), std::move(responder));
  });
  platform::RunOptions options;
  options.setup = [weak]() -> common::Result<void> {
    auto app = weak.lock();
    if (!app) return common::fail("the application is gone");
    return setup_app(app);
  };
  // Once the application is gone the answer is false, which lets the exit proceed.
  options.on_run_event = [weak](const platform::RunEvent& event) {
    auto app = weak.lock();
    return app && handle_run_event(app, event);
  };
  options.on_second_instance = [weak](const std::vector<std::string>& args, const std::string& cwd) {
    if (auto app = weak.lock()) focus_existing_window(app, args, cwd);
  };
  // The local app is the strong reference that keeps the weak ones above usable while the loop
  // runs.
  return (*host)->run(std::move(options));
}

void run(Platform platform) {
  // _Exit runs no exit handlers or static destructors and need not write out buffered streams, so
  // they are flushed first.
  int code = run_program(std::move(platform));
  // Background tasks are not awaited and nothing is torn down.
  std::fflush(nullptr);
  std::_Exit(code);
}

void handle_protocol_request(AppHandle app, http::Request request, platform::SchemeResponder responder) {
  // Fetched in a statement of its own: the order in which call arguments are evaluated is not
  // fixed, and app is moved from in the next call.
  auto executor = app->executor();
  common::spawn_detached(executor,
                         serve_protocol_request(std::move(app), std::move(request), std::move(responder)));
}

boost::asio::awaitable<void> serve_protocol_request(AppHandle app, http::Request request,
                                                    platform::SchemeResponder responder) {
  auto server = app->states().get<server::Server>();
  // Read before the request is moved into the router, since the error answer below still needs the
  // language.
  server::Lang lang = server::request_lang(request);
  http::Answer answer;
  try {
    answer = co_await server::route(app, std::move(server), std::move(request));
  } catch (const std::exception&) {
    // The router answers every outcome itself; this only keeps the webview from waiting for ever.
    answer = server::error_answer(500, lang, "Error del servidor.");
  }
  responder(std::move(answer));
}

bool is_main_label(std::string_view label) {
  return label == "main";
}

void focus_existing_window(AppHandle app, const std::vector<std::string>&, const std::string&) {
  platform::WindowHost& host = app->host();
  // The order is the preference: with both windows open only "main" is raised, and with neither
  // nothing happens.
  for (const char* label : {"main", "updater"}) {
    if (!host.has_window(label)) continue;
    (void)host.unminimize(label);
    (void)host.focus(label);
    return;
  }
}

// An exit request that carries a code, even 0, is never refused; only one without a code is held
// back, and only while gate_active is set. try_get is used because the event may come before setup
// has registered the updater state, where get would stop the program.
bool handle_run_event(const AppHandle& app, const platform::RunEvent& event) {
  if (event.kind != platform::RunEvent::Kind::ExitRequested || event.exit_code.has_value()) return false;
  auto state = app->states().try_get<updater::State>();
  return state && state->gate_active.load();
}

}  // namespace app
