/*
 * Records shell requests and maps each user folder to a fixed name under a root. FakeShell notes a
 * request first and then answers by m_accepts, so refused requests are listed as well. Its state
 * is behind a mutex; RootFolders has none, so its switches must not be changed while another
 * thread asks for a folder.
 */
#include "platform/testing/fake_shell.h"

namespace platform::testing {

bool FakeShell::open_url(const std::string& url) {
  std::lock_guard lock(m_mutex);
  m_urls.push_back(url);
  return m_accepts;
}

common::Result<void> FakeShell::open_path(const std::filesystem::path& path) {
  std::lock_guard lock(m_mutex);
  m_opened.push_back(path);
  if (!m_accepts) return common::fail("the shell refused");
  return {};
}

common::Result<void> FakeShell::reveal(const std::filesystem::path& path) {
  std::lock_guard lock(m_mutex);
  m_revealed.push_back(path);
  if (!m_accepts) return common::fail("the shell refused");
  return {};
}

// Governs all three kinds of request from now on; what was recorded stays.
void FakeShell::set_accepts(bool accepts) {
  std::lock_guard lock(m_mutex);
  m_accepts = accepts;
}

// A copy made under the lock, so a test can walk it while other threads go on opening.
std::vector<std::string> FakeShell::opened_urls() const {
  std::lock_guard lock(m_mutex);
  return m_urls;
}

std::vector<std::filesystem::path> FakeShell::opened_paths() const {
  std::lock_guard lock(m_mutex);
  return m_opened;
}

std::vector<std::filesystem::path> FakeShell::revealed_paths() const {
  std::lock_guard lock(m_mutex);
  return m_revealed;
}

RootFolders::RootFolders(std::filesystem::path root) : m_root(std::move(root)) {}

// Either switch is enough to fail. The path is only put together, not created: root /t and "cache"
// give /t/cache.
common::Result<std::filesystem::path> RootFolders::under(const char* name) {
  if (m_unresolvable || m_unresolvable_folders.contains(name))
    return common::fail("the folder cannot be resolved");
  return m_root / name;
}

common::Result<std::filesystem::path> RootFolders::roaming_data() {
  return under("roaming");
}
common::Result<std::filesystem::path> RootFolders::local_data() {
  return under("local");
}
common::Result<std::filesystem::path> RootFolders::cache() {
  return under("cache");
}
common::Result<std::filesystem::path> RootFolders::downloads() {
  return under("downloads");
}
common::Result<std::filesystem::path> RootFolders::temp() {
  return under("tmp");
}

// Leaves the single-folder set alone: after clearing this, folders named there still fail.
void RootFolders::set_unresolvable(bool unresolvable) {
  m_unresolvable = unresolvable;
}

// Names are compared exactly with those passed to under(), so the temp folder is "tmp". Repeating
// a call changes nothing.
void RootFolders::set_unresolvable(std::string folder, bool unresolvable) {
  if (unresolvable) {
    m_unresolvable_folders.insert(std::move(folder));
  } else {
    m_unresolvable_folders.erase(folder);
  }
}

}  // namespace platform::testing
