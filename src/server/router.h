#pragma once
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app/app.h"
#include "app/updater/state.h"
#include "common/http.h"
#include "server/answers.h"
#include "server/server.h"

namespace server {

// Answers one request of the private scheme. Never fails: every outcome is an answer.
boost::asio::awaitable<http::Answer> route(app::AppHandle app, std::shared_ptr<Server> server,
                                           http::Request request);

// The update status, or the default status when the updater state is not registered.
updater::UpdateStatus update_status(const app::AppHandle& app);
Json update_status_json(const updater::UpdateStatus& status);
// Takes the kept update, if any, and starts its installation.
void start_install(const app::AppHandle& app);

}  // namespace server
