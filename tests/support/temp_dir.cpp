/*
 * Creates a uniquely named directory under the system's temporary path and deletes the tree on
 * destruction.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ventaro-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X's in place.
  m_path = pattern;
}

TempDir::~TempDir() {
  // Taking an error code keeps a failed removal from throwing.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

}  // namespace test
