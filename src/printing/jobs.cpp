/*
 * Runs blocking print work away from the coroutine that waits for it and turns its end into an
 * HTTP answer. spawn_print_task posts the work and returns the receiving half of a one-shot
 * channel, await_print_task suspends on that half, and task_answer maps the TaskEnd it yields to a
 * status. Failures and exceptions both travel as a TaskEnd, so the waiter needs no error path of
 * its own.
 */
#include "printing/jobs.h"

#include <exception>

namespace printing {

Settings current_settings(State& state) {
  return state.settings.with([](const Settings& settings) { return settings; });
}

http::Answer invalid_request(server::Lang lang) {
  return server::error_answer(400, lang, "Solicitud inválida.");
}

PrintTask spawn_print_task(common::Runtime& runtime, PrintWork work) {
  auto [sender, receiver] = common::Oneshot<TaskEnd>::make(runtime.executor());
  // The pool drops the closure unrun when it stops; the dropped sender then ends the wait.
  asio::post(runtime.blocking_pool(), [work = std::move(work), sender = std::move(sender)]() mutable {
    // Starts as Done, so successful work leaves it untouched.
    TaskEnd end;
    // An exception leaving the closure would escape into the pool's thread and skip the send
    // below, so each one becomes a TaskEnd.
    try {
      auto outcome = work();
      if (!outcome) end = TaskEnd{TaskEnd::Kind::Failed, std::move(outcome.error())};
    } catch (const std::exception& e) {
      end = TaskEnd{TaskEnd::Kind::EndedAbnormally,
                    std::string("La tarea de impresión terminó de forma anormal: ") + e.what()};
    } catch (...) {
      end = TaskEnd{TaskEnd::Kind::EndedAbnormally, "La tarea de impresión terminó de forma anormal."};
    }
    sender.send(std::move(end));
  });
  return std::move(receiver);
}

PrintTask spawn_raw_job(const app::AppHandle& app, RawJob job) {
  // The task keeps the application, and with it the services it prints through, alive.
  return spawn_print_task(app->runtime(), [app, job = std::move(job)]() {
    // send_raw takes the job by reference; the closure owns it, since the caller may be gone by
    // now.
    return device::send_raw(job, app->spooler(), app->serial_ports());
  });
}

boost::asio::awaitable<TaskEnd> await_print_task(PrintTask task) {
  static const std::string cancelled = "La tarea de impresión se canceló antes de terminar.";
  try {
    std::optional<TaskEnd> end = co_await task.receive();
    if (end) co_return std::move(*end);
  } catch (const boost::system::system_error&) {
    // the wait itself was cancelled
  }
  // Reached both when the sender was dropped without sending and when the wait was cancelled; in
  // the second case the work may still be printing.
  co_return TaskEnd{TaskEnd::Kind::EndedAbnormally, cancelled};
}

http::Answer printed_answer(const std::string& printer) {
  return server::json_response(200, server::Json{{"ok", true}, {"printer", printer}});
}

http::Answer print_failed_answer(const std::string& text) {
  return server::error_json(502, text);
}

http::Answer task_answer(const TaskEnd& end, const std::string& printer) {
  if (end.kind == TaskEnd::Kind::Done) return printed_answer(printer);
  return print_failed_answer(end.text);
}

}  // namespace printing
