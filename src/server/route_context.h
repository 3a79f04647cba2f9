#pragma once
// What every route of the router receives.
#include <memory>

#include "app/app.h"
#include "common/http.h"
#include "server/answers.h"
#include "server/server.h"

namespace server {

// Lives in the frame of server::route; routes take it by reference and are awaited at once.
struct RouteContext {
  app::AppHandle app;
  std::shared_ptr<Server> server;
  const http::Request& request;
  Lang lang;
};

}  // namespace server
