/*
 * Stands in for starting an installer: it reads the package's bytes, then either fails with the
 * set message or records the start, and runs nothing.
 */
#include "platform/testing/fake_installer.h"

#include <fstream>
#include <iterator>

namespace platform::testing {

common::Result<void> FakeInstaller::start(const std::filesystem::path& package,
                                          const std::vector<std::string>& arguments) {
  // Read in full so the record keeps the content even if the file is deleted later; a file that
  // cannot be opened gives empty bytes.
  std::ifstream in(package, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::lock_guard lock(m_mutex);
  if (m_failure) return common::fail(*m_failure);
  m_starts.push_back(Start{package, arguments, std::move(bytes)});
  return {};
}

void FakeInstaller::fail_starts(std::optional<std::string> message) {
  std::lock_guard lock(m_mutex);
  m_failure = std::move(message);
}

std::vector<FakeInstaller::Start> FakeInstaller::starts() const {
  std::lock_guard lock(m_mutex);
  return m_starts;
}

}  // namespace platform::testing
