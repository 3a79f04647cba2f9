#pragma once
// What every printing route shares: the copy of the settings, the "invalid request" answer, print
// tasks on the blocking pool and the answers of a finished job.
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app.h"
#include "common/async.h"
#include "common/http.h"
#include "printing/delivery.h"
#include "printing/state.h"
#include "server/answers.h"

namespace printing {

// A copy of the current choices, taken under the settings mutex and released at once.
Settings current_settings(State& state);

// 400 "Solicitud inválida." in the request's language.
http::Answer invalid_request(server::Lang lang);

// How a print task ended.
struct TaskEnd {
  enum class Kind { Done, Failed, EndedAbnormally };
  Kind kind = Kind::Done;
  std::string text;  // failed: the task's failure text; ended_abnormally: what happened
};

// The handle of a print task running on the blocking pool.
using PrintTask = common::Oneshot<TaskEnd>::Receiver;
// Print work: nothing on success, else its failure text, already in the request's language.
using PrintWork = std::function<common::Result<void, std::string>()>;

// Starts the work on the blocking pool at once. It runs to its end even when nobody waits for it
// any more; its outcome is then dropped.
PrintTask spawn_print_task(common::Runtime& runtime, PrintWork work);
// The raw delivery of a ticket.
PrintTask spawn_raw_job(const app::AppHandle& app, RawJob job);
// Waits for the task's end without holding a runtime thread.
boost::asio::awaitable<TaskEnd> await_print_task(PrintTask task);

// 200 {"ok": true, "printer": text}.
http::Answer printed_answer(const std::string& printer);
// 502 {"error": text}, the text sent as it is.
http::Answer print_failed_answer(const std::string& text);
// The answer of a finished task: printed, or 502 with its text.
http::Answer task_answer(const TaskEnd& end, const std::string& printer);

}  // namespace printing
