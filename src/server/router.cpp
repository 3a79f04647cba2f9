#include "server/router.h"

#include <string_view>

#include "app/updater/install.h"
#include "offline/routes.h"
#include "printing/routes.h"
#include "server/assets.h"
#include "server/auth.h"
#include "server/print_document.h"
#include "server/proxy.h"
#include "server/route_context.h"
#include "server/social.h"

namespace server {

namespace {

using asio::awaitable;

// Pages of the program's own origin; "null" is what an opaque origin (a sandboxed frame) sends.
bool origin_allowed(const http::Request& request) {
  const std::string* origin = request.headers.find("origin");
  if (origin == nullptr) return true;
  return *origin == "null" || *origin == "vq://localhost" || *origin == "http://vq.localhost";
}

// Exact matches only: another path under "/_updater/" is looked up among the web client's files
// instead.
bool is_updater_path(std::string_view path) {
  return path == "/_updater" || path == "/_updater/updater.js" || path == "/_updater/ventaro.json" ||
         path == "/_updater/lottie_light.min.js";
}

http::Answer ok_answer() {
  return json_response(200, Json{{"ok", true}});
}

http::Answer cancel_social_sign_in(Server& server) {
  social::cancel_pending(server);
  return ok_answer();
}

awaitable<http::Answer> route_api(const RouteContext& ctx, std::string_view rest) {
  const std::string& method = ctx.request.method;

  if (rest.starts_with("backend/")) co_return co_await proxy::forward(ctx, rest.substr(8));
  if (rest.starts_with("auth/")) co_return co_await auth::handle(ctx, rest.substr(5));
  if (method == "POST" && rest == "desktop/update/install") {
    start_install(ctx.app);
    co_return ok_answer();
  }
  if (method == "POST" && rest == "desktop/social/cancel") co_return cancel_social_sign_in(*ctx.server);
  if (method == "GET" && rest == "desktop/update/status") {
    co_return json_response(200, update_status_json(update_status(ctx.app)));
  }
  if (method == "POST" && rest == "desktop/social") co_return co_await social::start(ctx);
  if (rest.starts_with("desktop/offline/")) {
    std::optional<std::string> user = session_user_id(*ctx.server);
    if (method == "GET" && rest == "desktop/offline/status")
      co_return co_await offline::status_route(ctx, user);
    if (method == "GET" && rest == "desktop/offline/outbox")
      co_return co_await offline::outbox_route(ctx, user);
    if (method == "POST" && rest == "desktop/offline/set-aside/seen") {
      co_return co_await offline::set_aside_seen_route(ctx, user);
    }
    if (method == "POST" && rest == "desktop/offline/sync")
      co_return co_await offline::sync_now_route(ctx, user);
  }
  if (method == "POST" && rest == "desktop/print-html") co_return co_await printing::print_html_route(ctx);
  if (rest.starts_with("desktop/print")) {
    if (auto state = ctx.app->states().try_get<printing::State>()) {
      if (rest == "desktop/printers" && method == "GET") co_return co_await printing::list_route(ctx, *state);
      if (rest == "desktop/printers" && method == "PUT") co_return co_await printing::save_route(ctx, *state);
      if (rest == "desktop/print/page" && method == "POST")
        co_return co_await printing::page_route(ctx, *state);
      if (rest == "desktop/print/raster" && method == "POST") {
        co_return co_await printing::raster_route(ctx, *state);
      }
      if (rest == "desktop/printers/status" && method == "GET") {
        co_return co_await printing::status_route(ctx, *state);
      }
    }
  }
  if (method == "GET" && rest == "desktop/session") {
    co_return json_response(200, Json{{"signed_in", ctx.server->session.is_signed_in()}});
  }
  co_return error_answer(404, ctx.lang, "No encontrado.");
}

}  // namespace

updater::UpdateStatus update_status(const app::AppHandle& app) {
  auto state = app->states().try_get<updater::State>();
  if (!state) return {};
  return state->status.with([](const updater::UpdateStatus& status) { return status; });
}

Json update_status_json(const updater::UpdateStatus& status) {
  Json value = Json::object();
  value["pending"] = status.pending;
  // An empty optional becomes null, so the member is present either way; a held 0 is still written
  // as 0.
  value["percent"] = status.percent ? Json(*status.percent) : Json(nullptr);
  value["stage"] = status.stage;
  value["version"] = status.version ? Json(*status.version) : Json(nullptr);
  return value;
}

void start_install(const app::AppHandle& app) {
  auto state = app->states().get<updater::State>();
  std::optional<updater::Update> update =
      state->update.with([](auto& kept) { return std::exchange(kept, std::nullopt); });
  if (update) updater::spawn_install_task(app, std::move(*update));
}

awaitable<http::Answer> route(app::AppHandle app, std::shared_ptr<Server> server, http::Request request) {
  const RouteContext ctx{std::move(app), std::move(server), request, request_lang(request)};
  std::string_view path = request.path();

  if (path.starts_with("/api/")) {
    // Tested before any API route runs, so a refused write changes nothing. GET and HEAD skip the
    // test whatever their origin.
    if (ctx.request.method != "GET" && ctx.request.method != "HEAD" && !origin_allowed(ctx.request)) {
      co_return error_answer(403, ctx.lang, "Solicitud rechazada.");
    }
    co_return co_await route_api(ctx, path.substr(5));
  }
  if (path.starts_with("/_print/")) co_return print_document_route(ctx, path.substr(8));
  if (is_updater_path(path)) co_return assets::updater_file(path);
  co_return assets::web_client_file(path);
}

}  // namespace server
