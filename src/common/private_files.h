#pragma once
// The program's own files: folders 0700 and files 0600, so that other users of the computer can
// neither list nor read them. Each system call is wrapped once here; its error names the call and
// the path ("rename /a/b.tmp: No space left on device").
#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace common {

inline constexpr mode_t PRIVATE_FOLDER_MODE = 0700;
inline constexpr mode_t PRIVATE_FILE_MODE = 0600;

// Runs its clean-up when the scope ends, unless released first.
template <class F>
class [[nodiscard]] ScopeGuard {
 public:
  explicit ScopeGuard(F cleanup) : m_cleanup(std::move(cleanup)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() {
    if (m_armed) m_cleanup();
  }
  void release() { m_armed = false; }

 private:
  F m_cleanup;
  bool m_armed = true;
};

// An open file descriptor, closed when it goes away.
class Fd {
 public:
  Fd() = default;
  Fd(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {}
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return m_fd; }
  const std::filesystem::path& path() const { return m_path; }
  // Closes now, reporting what close reports.
  Result<void> close();

 private:
  int m_fd = -1;
  std::filesystem::path m_path;
};

namespace sys {

Result<Fd> open(const std::filesystem::path& path, int flags, mode_t mode = 0);
Result<void> fchmod(const Fd& fd, mode_t mode);
Result<void> chmod(const std::filesystem::path& path, mode_t mode);
Result<void> fsync(const Fd& fd);
// Writes every byte, going on after short writes and interruptions.
Result<void> write_all(const Fd& fd, std::string_view bytes);
Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to);
Result<void> unlink(const std::filesystem::path& path);
// Makes one folder; one that exists already is an error ("mkdir /a: File exists").
Result<void> mkdir(const std::filesystem::path& path, mode_t mode);

}  // namespace sys

// Makes the folders below `base` named by `relative`, each 0700, and gives the ones that existed
// 0700 too; the missing folders of `base` itself are made 0700 and existing ones are left as they
// are (they are the user's, not the program's). Returns base / relative.
Result<std::filesystem::path> make_private_folders(const std::filesystem::path& base,
                                                   const std::filesystem::path& relative);
// The file is made empty when it is missing, and gets 0600; an existing file keeps its content.
Result<void> make_private_file(const std::filesystem::path& file);
// 0600 for a file that exists; nothing for a missing one.
Result<void> make_private_if_present(const std::filesystem::path& file);
// Opens the file for appending, made 0600 when missing; an existing file gets 0600.
Result<Fd> open_private_for_append(const std::filesystem::path& file);

// From here on what the process and the programs it starts make is the user's alone (umask 077),
// whichever library makes it: WebKit's processes create their files and folders open to everyone
// under the usual umask. Called first in main, before any thread starts. Files the program makes
// for the user (downloads) are given their mode explicitly; programs it starts for the user take
// back the umask it replaced (restore_user_umask).
void make_new_files_private();
// In a child between fork and exec: the umask that make_new_files_private replaced, when it ran.
// Async-signal-safe.
void restore_user_umask();

// Writes the file whole or not at all: through the sibling "<name>.tmp" (a shortened one of its own
// when the name is near the 255-byte limit of a file name), made 0600 or `mode` limited to the
// owner's bits (0700 for a program), synced, renamed over the file and the rename synced in its
// folder. Missing folders on the way are made 0700; on a failure the sibling is removed and the
// file stays as it was.
Result<void> write_private_file(const std::filesystem::path& file, std::string_view bytes,
                                mode_t mode = PRIVATE_FILE_MODE);

}  // namespace common
