#include "app/updater/startup_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>

#include "app/folders.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

// The current time as UTC text in whole seconds, e.g. 2026-01-31T09:05:07Z. Stands in for the
// offline store's clock until that one is shared.
std::string utc_now_text() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, n);
}

}  // namespace

void log_startup(const app::AppHandle& app, std::string_view message) {
  auto folder = app::log_folder(*app);
  if (!folder) return;
  std::error_code ignored;
  fs::create_directories(*folder, ignored);
  fs::path file = *folder / "startup.log";
  std::error_code ec;
  uintmax_t size = fs::file_size(file, ec);
  if (!ec && size > startup_log_limit) fs::remove(file, ignored);

  std::string line = utc_now_text();
  line += ' ';
  line += message;
  line += '\n';
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write in append mode lands at the end even when another process appends meanwhile.
  size_t written = 0;
  for (int attempts = 0; written < line.size() && attempts < 16; ++attempts) {
    ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace updater
