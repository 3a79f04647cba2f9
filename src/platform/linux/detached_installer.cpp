#include "platform/linux/detached_installer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/private_files.h"

extern char** environ;

namespace platform {

namespace {

common::Result<void> not_started(int error) {
  return common::fail("the installer could not be started: " + std::string(std::strerror(error)));
}

// The child, between fork and exec: only async-signal-safe calls, as the program has other
// threads. A session of its own, so that the installer is not ended with the program's terminal or
// process group; no signal blocked or ignored, whatever the program's threads had set; and the
// user's umask rather than the program's, as it installs for the user. An exec that fails is
// reported through `report`.
[[noreturn]] void become_installer(char* const argv[], int report) {
  ::setsid();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int s = 1; s < NSIG; ++s) (void)::sigaction(s, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  common::restore_user_umask();
  int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (input >= 0) ::dup2(input, 0);
  if (output >= 0) {
    ::dup2(output, 1);
    ::dup2(output, 2);
  }
  ::execve(argv[0], argv, environ);
  int error = errno;
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

common::Result<void> DetachedInstaller::start(const std::filesystem::path& package,
                                              const std::vector<std::string>& arguments) {
  if (::chmod(package.c_str(), S_IRWXU) != 0) {
    return common::fail("the installer cannot be made executable: " + std::string(std::strerror(errno)));
  }
  std::vector<std::string> argv_text{package.string()};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Closed by a successful exec: the parent then reads nothing.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return not_started(errno);
  pid_t pid = ::fork();
  if (pid == 0) become_installer(argv.data(), report[1]);
  int fork_error = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return not_started(fork_error);
  }
  int exec_error = 0;
  ssize_t n = 0;
  do {
    n = ::read(report[0], &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n != static_cast<ssize_t>(sizeof exec_error)) return {};
  ::waitpid(pid, nullptr, 0);
  return not_started(exec_error);
}

}  // namespace platform
