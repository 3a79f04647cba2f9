#include "app/updater/startup_log.h"

#include <filesystem>
#include <string>

#include "app/folders.h"
#include "common/private_files.h"
#include "offline/clock.h"

namespace updater {

namespace fs = std::filesystem;

void log_startup(const app::AppHandle& app, std::string_view message) {
  auto folder = app::log_folder(*app);
  if (!folder) return;
  // A folder that cannot be made is not a reason to stop: the open below then fails.
  (void)app::made_log_folder(*app);
  fs::path file = *folder / "startup.log";
  std::error_code ec;
  uintmax_t size = fs::file_size(file, ec);
  if (!ec && size > STARTUP_LOG_LIMIT) fs::remove(file, ec);

  std::string line = offline::utc_now_text();
  line += ' ';
  line += message;
  line += '\n';
  auto fd = common::open_private_for_append(file);
  if (!fd) return;
  // Each write in append mode lands at the end even when another process appends meanwhile. A line
  // that cannot be written is lost: the log never stops a start.
  (void)common::sys::write_all(*fd, line);
}

}  // namespace updater
