#include "app/setup.h"

#include "app/updater/startup_log.h"
#include "app/updater/state.h"
#include "app/windows/app_window.h"
#include "server/server.h"

namespace app {

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

common::Result<void> setup_app(const AppHandle& app, const StartupSettings& settings) {
  std::shared_ptr<platform::Shell> shell = app->services().shell;
  auto server = std::make_shared<server::Server>(
      app->executor(), server::Upstream{without_trailing_slashes(settings.backend_url), nullptr}, std::nullopt,
      std::nullopt, without_trailing_slashes(settings.web_origin),
      [shell](const std::string& url) { return shell->open_url(url); });
  app->states().manage(server);

  app->states().manage(std::make_shared<updater::State>(app->executor()));
  updater::log_startup(app, "start " + settings.version);

  return windows::open_app_window(app, "main", "/");
}

}  // namespace app
