#pragma once
// The desktop shell and the user's folders.
#include <filesystem>
#include <string>

#include "common/result.h"

namespace platform {

class Shell {
 public:
  virtual ~Shell() = default;
  // Opens a URL with the user's default handler; true when the shell accepted it.
  virtual bool open_url(const std::string& url) = 0;
  // Opens a file with its default application, or a folder in the file manager.
  virtual common::Result<void> open_path(const std::filesystem::path& path) = 0;
  // Shows the file selected in the file manager.
  virtual common::Result<void> reveal(const std::filesystem::path& path) = 0;
};

// The per-user base folders; callers add the application identifier.
class Folders {
 public:
  virtual ~Folders() = default;
  virtual common::Result<std::filesystem::path> roaming_data() = 0;
  virtual common::Result<std::filesystem::path> local_data() = 0;
  // What may be deleted and made again: the webview's caches.
  virtual common::Result<std::filesystem::path> cache() = 0;
  virtual common::Result<std::filesystem::path> downloads() = 0;
  virtual common::Result<std::filesystem::path> temp() = 0;
};

}  // namespace platform
