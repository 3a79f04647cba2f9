#include "app/run.h"

#include <exception>

#include "app/updater/state.h"
#include "server/router.h"

namespace app {

void handle_protocol_request(AppHandle app, http::Request request, platform::SchemeResponder responder) {
  auto executor = app->executor();
  common::spawn_detached(executor, serve_protocol_request(std::move(app), std::move(request), std::move(responder)));
}

boost::asio::awaitable<void> serve_protocol_request(AppHandle app, http::Request request,
                                                    platform::SchemeResponder responder) {
  auto server = app->states().get<server::Server>();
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

bool is_main_label(std::string_view label) { return label == "main"; }

void focus_existing_window(AppHandle app, const std::vector<std::string>&, const std::string&) {
  platform::WindowHost& host = app->host();
  for (const char* label : {"main", "updater"}) {
    if (!host.has_window(label)) continue;
    (void)host.unminimize(label);
    (void)host.focus(label);
    return;
  }
}

bool handle_run_event(const AppHandle& app, const platform::RunEvent& event) {
  if (event.kind != platform::RunEvent::Kind::exit_requested || event.exit_code.has_value()) return false;
  auto state = app->states().try_get<updater::State>();
  return state && state->gate_active.load();
}

}  // namespace app
