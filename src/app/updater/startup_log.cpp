/*
 * Appends one time-stamped line to the start-up log, creating the folder and the file when needed
 * and opening the file anew for each line.
 */
#include "app/updater/startup_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "app/folders.h"
#include "offline/clock.h"

namespace updater {

namespace fs = std::filesystem;

void log_startup(const app::AppHandle& app, std::string_view message) {
  auto folder = app::log_folder(*app);
  if (!folder) return;
  std::error_code ignored;
  fs::create_directories(*folder, ignored);
  fs::path file = *folder / "startup.log";
  std::error_code ec;
  uintmax_t size = fs::file_size(file, ec);
  // A missing file sets the error and skips this. A file of exactly 262144 bytes still takes
  // another line.
  if (!ec && size > startup_log_limit) fs::remove(file, ignored);

  std::string line = offline::utc_now_text();
  line += ' ';
  line += message;
  line += '\n';
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write in append mode lands at the end even when another process appends meanwhile.
  size_t written = 0;
  // Continues after a partial write; interrupted calls count too, so the loop ends after 16
  // attempts at most.
  for (int attempts = 0; written < line.size() && attempts < 16; ++attempts) {
    ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace updater
