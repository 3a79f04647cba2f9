/*
 * Starts an installer package as a separate process and returns without waiting for it. The file
 * is made executable first; then the argument vector, the stream redirections and the process
 * attributes are prepared, and one posix_spawn call uses them all. Success means only that the
 * process was spawned, since its exit status is not collected.
 */
#include "platform/linux/detached_installer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {

common::Result<void> DetachedInstaller::start(const std::filesystem::path& package,
                                              const std::vector<std::string>& arguments) {
  if (::chmod(package.c_str(), S_IRWXU) != 0) {
    return common::fail("the installer cannot be made executable: " + std::string(std::strerror(errno)));
  }
  // argv holds pointers into these strings, so the vector must be complete before they are taken
  // and must live until posix_spawn returns.
  std::vector<std::string> argv_text{package.string()};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: the installer is not ended with the program's terminal or process group.
  // It starts with no signal blocked or ignored, whatever the program's threads had set.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so the text comes from rc and not from errno.
  if (rc != 0) return common::fail("the installer could not be started: " + std::string(std::strerror(rc)));
  return {};
}

}  // namespace platform
