#pragma once
// A shell that records what it was asked to open, and folders under one root directory.
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace platform::testing {

class FakeShell : public Shell {
 public:
  bool open_url(const std::string& url) override;
  common::Result<void> open_path(const std::filesystem::path& path) override;
  common::Result<void> reveal(const std::filesystem::path& path) override;

  void set_accepts(bool accepts);
  std::vector<std::string> opened_urls() const;
  std::vector<std::filesystem::path> opened_paths() const;
  std::vector<std::filesystem::path> revealed_paths() const;

 private:
  mutable std::mutex m_mutex;
  bool m_accepts = true;
  std::vector<std::string> m_urls;
  std::vector<std::filesystem::path> m_opened;
  std::vector<std::filesystem::path> m_revealed;
};

// roaming/, local/, cache/, downloads/ and tmp/ under the root; any of them can be made unresolvable.
class RootFolders : public Folders {
 public:
  explicit RootFolders(std::filesystem::path root);
  common::Result<std::filesystem::path> roaming_data() override;
  common::Result<std::filesystem::path> local_data() override;
  common::Result<std::filesystem::path> cache() override;
  common::Result<std::filesystem::path> downloads() override;
  common::Result<std::filesystem::path> temp() override;

  void set_unresolvable(bool unresolvable);
  // Only the one folder ("roaming", "local", "cache", "downloads" or "tmp") cannot be resolved.
  void set_unresolvable(std::string folder, bool unresolvable);
  const std::filesystem::path& root() const { return m_root; }

 private:
  common::Result<std::filesystem::path> under(const char* name);
  std::filesystem::path m_root;
  bool m_unresolvable = false;
  std::set<std::string> m_unresolvable_folders;
};

}  // namespace platform::testing
