#include "app/windows/prints.h"

#include "app/config.h"
#include "app/windows/app_window.h"
#include "app/windows/icon.h"
#include "common/crypto.h"

namespace windows {

// The returned reference outlives this call because the application's states hold the object.
Prints& prints(app::App& app) {
  if (auto registered = app.states().try_get<Prints>()) return *registered;
  // Another request may register its own first: that one is kept and used.
  app.states().manage(std::make_shared<Prints>());
  return *app.states().get<Prints>();
}

common::Result<void, platform::HostError> open_print_window(const app::AppHandle& app, std::string document) {
  Prints& waiting = prints(*app);
  std::string id = common::uuid_v4();
  waiting.documents.with([&](auto& documents) { documents.emplace(id, std::move(document)); });

  std::string label = std::string(PRINT_WINDOW_PREFIX) + id;
  // The handler holds the host weakly: the host keeps the handler.
  std::weak_ptr<platform::WindowHost> weak_host = app->services().host;
  platform::WindowOptions options{
      .label = label,
      .url = app_url("/_print/" + id),
      .title = std::string(app::PRODUCT_NAME),
      .width = 420,
      .height = 640,
  };
  options.on_page_load = [weak_host](const std::string& label, platform::PageLoad load) {
    if (auto host = weak_host.lock()) print_when_loaded(*host, label, load);
  };
  auto built = app->host().open_window(std::move(options));
  if (!built) return built;
  apply_app_icon(app, label);
  return {};
}

void print_when_loaded(platform::WindowHost& host, const std::string& label, platform::PageLoad load) {
  if (load == platform::PageLoad::Finished) (void)host.print(label);
}

}  // namespace windows
