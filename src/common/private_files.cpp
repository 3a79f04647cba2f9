#include "common/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/crypto.h"
#include "common/text.h"

namespace common {

namespace fs = std::filesystem;

namespace {

tl::unexpected<Error> failed(std::string_view call, const fs::path& path, int error) {
  return fail(std::string(call) + " " + path.string() + ": " + std::strerror(error));
}

bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes `folder` and its missing parents, top down, each 0700 whatever the umask says. Folders
// that exist are left as they are.
Result<void> make_missing_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty() && !is_folder(at); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (auto made = sys::mkdir(*it, PRIVATE_FOLDER_MODE); !made) {
      // Another process may have made it meanwhile; anything else standing there is an error.
      if (!is_folder(*it)) return made;
      continue;
    }
    VENTARO_TRY(sys::chmod(*it, PRIVATE_FOLDER_MODE));
  }
  return {};
}

// The longest file name that the file systems of the user's folders take, in bytes.
constexpr size_t LONGEST_FILE_NAME = 255;

constexpr mode_t PRIVATE_UMASK = 077;
// -1 until make_new_files_private has run; read in forked children, so lock-free.
std::atomic<int> g_user_umask{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// "<name>.tmp" beside the file; for a name at the file system's limit, a shortened one that this
// write alone uses.
fs::path sibling_of(const fs::path& file) {
  constexpr std::string_view SUFFIX = ".tmp";
  std::string name = file.filename().string();
  if (name.size() + SUFFIX.size() <= LONGEST_FILE_NAME) return file.string() + std::string(SUFFIX);
  std::string unique = "-" + uuid_v4().substr(0, 8);
  std::string shortened(utf8_prefix(name, LONGEST_FILE_NAME - SUFFIX.size() - unique.size()));
  return file.parent_path() / (shortened + unique + std::string(SUFFIX));
}

Result<void> sync_folder(const fs::path& folder) {
  VENTARO_TRY_ASSIGN(Fd fd,
                     sys::open(folder.empty() ? fs::path(".") : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  VENTARO_TRY(sys::fsync(fd));
  return fd.close();
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_path = std::move(other.m_path);
  }
  return *this;
}

Fd::~Fd() {
  if (m_fd >= 0) ::close(m_fd);
}

Result<void> Fd::close() {
  int fd = std::exchange(m_fd, -1);
  if (fd >= 0 && ::close(fd) != 0) return failed("close", m_path, errno);
  return {};
}

namespace sys {

Result<Fd> open(const fs::path& path, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed("open", path, errno);
  return Fd(fd, path);
}

Result<void> fchmod(const Fd& fd, mode_t mode) {
  if (::fchmod(fd.get(), mode) != 0) return failed("fchmod", fd.path(), errno);
  return {};
}

Result<void> chmod(const fs::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return failed("chmod", path, errno);
  return {};
}

Result<void> fsync(const Fd& fd) {
  if (::fsync(fd.get()) != 0) return failed("fsync", fd.path(), errno);
  return {};
}

Result<void> write_all(const Fd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("write", fd.path(), errno);
    if (n == 0) return failed("write", fd.path(), EIO);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return failed("rename", from, errno);
  return {};
}

Result<void> unlink(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return failed("unlink", path, errno);
  return {};
}

Result<void> mkdir(const fs::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return failed("mkdir", path, errno);
  return {};
}

}  // namespace sys

Result<fs::path> make_private_folders(const fs::path& base, const fs::path& relative) {
  VENTARO_TRY(make_missing_folders(base));
  fs::path folder = base;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    folder /= part;
    VENTARO_TRY(make_missing_folders(folder));
    VENTARO_TRY(sys::chmod(folder, PRIVATE_FOLDER_MODE));
  }
  return folder;
}

Result<void> make_private_file(const fs::path& file) {
  VENTARO_TRY_ASSIGN(Fd fd, sys::open(file, O_RDONLY | O_CREAT | O_CLOEXEC, PRIVATE_FILE_MODE));
  VENTARO_TRY(sys::fchmod(fd, PRIVATE_FILE_MODE));
  return fd.close();
}

Result<void> make_private_if_present(const fs::path& file) {
  if (::chmod(file.c_str(), PRIVATE_FILE_MODE) == 0 || errno == ENOENT) return {};
  return failed("chmod", file, errno);
}

Result<Fd> open_private_for_append(const fs::path& file) {
  VENTARO_TRY_ASSIGN(Fd fd, sys::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, PRIVATE_FILE_MODE));
  VENTARO_TRY(sys::fchmod(fd, PRIVATE_FILE_MODE));
  return fd;
}

Result<void> write_private_file(const fs::path& file, std::string_view bytes, mode_t mode) {
  mode &= S_IRWXU;
  fs::path folder = file.parent_path();
  if (!folder.empty()) VENTARO_TRY(make_missing_folders(folder));
  fs::path sibling = sibling_of(file);
  // O_NOFOLLOW: a link left in the sibling's place is not written through.
  VENTARO_TRY_ASSIGN(Fd fd, sys::open(sibling, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  ScopeGuard remove_sibling([&] { (void)sys::unlink(sibling); });
  // A sibling left by an earlier run keeps its mode through O_TRUNC.
  VENTARO_TRY(sys::fchmod(fd, mode));
  VENTARO_TRY(sys::write_all(fd, bytes));
  VENTARO_TRY(sys::fsync(fd));
  VENTARO_TRY(fd.close());
  VENTARO_TRY(sys::rename(sibling, file));
  remove_sibling.release();
  // The file is in place either way; this makes the rename itself survive a power cut.
  (void)sync_folder(folder);
  return {};
}

void make_new_files_private() {
  mode_t user = ::umask(PRIVATE_UMASK);
  g_user_umask.store(static_cast<int>(user));
}

void restore_user_umask() {
  int user = g_user_umask.load();
  if (user >= 0) ::umask(static_cast<mode_t>(user));
}

}  // namespace common
