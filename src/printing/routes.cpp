#include "printing/routes.h"

#include "app/windows/prints.h"
#include "printing/escpos.h"
#include "printing/html_print.h"
#include "printing/jobs.h"
#include "printing/page_job.h"
#include "printing/raster.h"
#include "printing/status.h"

namespace printing {

namespace {

using server::Json;

// The spooler, driver and port calls block: they run on the blocking pool.
boost::asio::awaitable<Json> status_of(const RouteContext& ctx, State& state) {
  app::App& app = *ctx.app;
  co_return co_await common::run_blocking(app.runtime(),
                                          [&] { return printer_status(state, app.printer_devices()); });
}

}  // namespace

boost::asio::awaitable<http::Answer> print_html_route(const RouteContext& ctx) {
  std::optional<std::string> html = read_print_html_body(parse_print_html_body(ctx.request.body));
  if (!html || html->empty() || html->size() > MAX_PRINT_HTML_BYTES) co_return invalid_request(ctx.lang);
  // The host builds the window on its main thread; the wait for it holds no runtime worker.
  auto opened = co_await common::run_blocking(
      ctx.app->runtime(), [&] { return windows::open_print_window(ctx.app, std::move(*html)); });
  // The host's error is not reported.
  if (!opened) co_return invalid_request(ctx.lang);
  co_return server::json_response(200, Json{{"ok", true}});
}

boost::asio::awaitable<http::Answer> list_route(const RouteContext& ctx, State& state) {
  app::App& app = *ctx.app;
  Json list = co_await common::run_blocking(app.runtime(), [&] {
    return device::list_printers(state, app.spooler(), app.serial_ports(), app.printer_devices());
  });
  co_return server::json_response(200, list);
}

boost::asio::awaitable<http::Answer> status_route(const RouteContext& ctx, State& state) {
  co_return server::json_response(200, co_await status_of(ctx, state));
}

boost::asio::awaitable<http::Answer> save_route(const RouteContext& ctx, State& state) {
  std::optional<Settings> settings = read_settings(ctx.request.body);
  if (!settings) co_return invalid_request(ctx.lang);
  // The rules' messages have no English form.
  if (auto message = validate_settings(*settings)) co_return server::error_json(422, *message);
  {
    auto guard = co_await state.save_lock.lock();
    auto saved = co_await common::run_blocking(ctx.app->runtime(),
                                               [&] { return save_settings(*settings, state.settings_path); });
    if (!saved) co_return server::error_json(500, "No se pudo guardar la impresora.");
    state.settings.with([&](Settings& current) { current = std::move(*settings); });
  }
  co_return server::json_response(200, co_await status_of(ctx, state));
}

boost::asio::awaitable<http::Answer> raster_route(const RouteContext& ctx, State& state) {
  Settings settings = current_settings(state);
  // Without a ticket printer the body is not even read; the text has no English form.
  if (!settings.ticket)
    co_return server::error_json(409, "No hay impresora de tickets elegida en esta computadora.");
  std::optional<RasterJob> job = read_raster_job(ctx.request.body);
  if (!job) co_return invalid_request(ctx.lang);
  std::optional<Raster> raster = check_raster_job(*job);
  if (!raster) co_return invalid_request(ctx.lang);
  job.reset();

  const Ticket& ticket = *settings.ticket;
  std::string printer = target_text(ticket.target);
  PrintTask task = spawn_raw_job(
      ctx.app, RawJob{.data = escpos::encode_raster(*raster, ticket.cut ? escpos::Cut::Yes : escpos::Cut::No),
                      .target = ticket.target,
                      .lang = ctx.lang});
  raster.reset();
  TaskEnd end = co_await await_print_task(std::move(task));
  co_return task_answer(end, printer);
}

boost::asio::awaitable<http::Answer> page_route(const RouteContext& ctx, State& state) {
  std::optional<PageJob> job = read_page_job(ctx.request.body);
  if (!job) co_return invalid_request(ctx.lang);
  Settings settings = current_settings(state);
  const PageRole* role = find_page_role(job->to);
  if (!role) co_return invalid_request(ctx.lang);
  std::optional<std::string> printer = role->printer(settings);
  // The missing printer's text has no English form.
  if (!printer) co_return server::error_json(409, std::string(role->missing));
  // The images are not looked at here: a page that is no PNG fails in the task.
  std::optional<std::vector<std::string>> pages = decode_pages(std::move(job->pages));
  job.reset();
  if (!pages || pages->empty()) co_return invalid_request(ctx.lang);

  PrintTask task = spawn_page_job(
      ctx.app,
      PageRun{
          .printer = *printer, .pages = std::move(*pages), .at_203_dpi = role->at_203_dpi, .lang = ctx.lang});
  TaskEnd end = co_await await_print_task(std::move(task));
  co_return task_answer(end, *printer);
}

}  // namespace printing
