#pragma once
// The program's frame: the road of each request of the private scheme, and the callbacks that
// the window host is given.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app.h"
#include "common/http.h"
#include "platform/window_host.h"

namespace app {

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
