#include "app/windows/app_window.h"

#include <array>
#include <optional>

#include <boost/url/parse.hpp>

#include "app/config.h"
#include "app/windows/downloads.h"
#include "app/windows/icon.h"
#include "common/crypto.h"
#include "common/text.h"

namespace windows {

namespace {

constexpr std::string_view APP_ORIGIN = "vq://localhost";
constexpr std::string_view BACKEND_PREFIX = "/api/backend/";

bool is_scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme in lower case, read leniently: data and about URLs often hold characters that a
// strict URI parser refuses, and only the scheme matters for them.
std::optional<std::string> scheme_of(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i], i == 0)) return std::nullopt;
  }
  return common::ascii_lowercase(url.substr(0, colon));
}

}  // namespace

std::string app_url(std::string_view path) {
  std::string url(APP_ORIGIN);
  url += path;
  if (!boost::urls::parse_uri(url)) common::fatal("the app's own URL parses");
  return url;
}

bool is_app_url(std::string_view url) {
  std::optional<std::string> scheme = scheme_of(url);
  if (!scheme) return false;
  // Decided by the scheme alone, without the strict parser.
  if (*scheme == "about" || *scheme == "blob" || *scheme == "data" || *scheme == "vq") return true;
  if (*scheme != "http") return false;
  auto parsed = boost::urls::parse_uri(url);
  return parsed && common::ascii_lowercase(parsed->encoded_host()) == "vq.localhost";
}

void open_outside(app::App& app, std::string_view url) {
  std::optional<std::string> scheme = scheme_of(url);
  if (!scheme) return;
  static constexpr std::array<std::string_view, 4> HANDED_OVER{"tel", "http", "https", "mailto"};
  for (std::string_view allowed : HANDED_OVER) {
    if (*scheme == allowed) {
      (void)app.shell().open_url(std::string(url));
      return;
    }
  }
}

common::Result<void, platform::HostError> open_app_window(const app::AppHandle& app, const std::string& label,
                                                          std::string_view path) {
  if (!app->states().try_get<Downloads>()) app->states().manage(std::make_shared<Downloads>());

  platform::WindowOptions options{
      .label = label,
      .url = app_url(path),
      .title = std::string(app::PRODUCT_NAME),
      .width = 1280,
      .height = 820,
      .min_width = 1024,
      .min_height = 700,
      .background_rgba = 0xffffffffu,
      .light_theme = true,
  };
  // Handlers hold the application weakly: the host that keeps them is itself held by the application.
  std::weak_ptr<app::App> weak = app;
  options.on_navigation = [weak](const std::string&, const std::string& url) {
    auto app = weak.lock();
    return app && allow_or_open_outside(*app, url);
  };
  options.on_new_window = [weak](const std::string&, const std::string& url) {
    if (auto app = weak.lock()) on_new_window(app, url);
  };
  options.on_page_load = on_page_load;
  options.on_download = [weak](const std::string&, platform::DownloadEvent& event) {
    auto app = weak.lock();
    return app && on_download(app, event);
  };
  auto built = app->host().open_window(std::move(options));
  if (!built) return built;
  apply_app_icon(app, label);
  return {};
}

void open_page_window(const app::AppHandle& app, std::string_view target) {
  (void)open_app_window(app, "page-" + common::uuid_v4(), target);
}

void spawn_page_window(const app::AppHandle& app, std::string target) {
  // The lambda captures nothing and takes both values as parameters. The coroutine frame keeps its
  // own copies of parameters, whereas captures would vanish with the temporary lambda at the end
  // of this statement.
  common::spawn_detached(app->executor(),
                         [](app::AppHandle app, std::string target) -> asio::awaitable<void> {
                           open_page_window(app, target);
                           co_return;
                         }(app, std::move(target)));
}

bool allow_or_open_outside(app::App& app, std::string_view url) {
  if (is_app_url(url)) return true;
  // The window stays on its page while the link opens elsewhere.
  open_outside(app, url);
  return false;
}

void on_new_window(const app::AppHandle& app, std::string_view url) {
  if (is_app_url(url)) {
    std::optional<std::string> scheme = scheme_of(url);
    auto parsed = boost::urls::parse_uri(url);
    if (parsed && (*scheme == "http" || *scheme == "vq")) {
      std::string_view path = parsed->encoded_path();
      if (path.starts_with(BACKEND_PREFIX)) {
        spawn_backend_download(app, std::string(url));
        return;
      }
      std::string target(path);
      if (parsed->has_query()) {
        target += '?';
        target += parsed->encoded_query();
      }
      spawn_page_window(app, std::move(target));
      return;
    }
  }
  open_outside(*app, url);
}

void on_page_load(const std::string&, platform::PageLoad) {}

}  // namespace windows
