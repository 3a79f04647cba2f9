#pragma once
// The desktop shell and the user's folders on a freedesktop system.
#include "platform/shell.h"

namespace platform::xdg {

// Opens with the default application of the URI's scheme or the file's type; shows files through
// the file manager's org.freedesktop.FileManager1 service, else opens their folder.
class XdgShell : public Shell {
 public:
  bool open_url(const std::string& url) override;
  common::Result<void> open_path(const std::filesystem::path& path) override;
  common::Result<void> reveal(const std::filesystem::path& path) override;
};

// Roaming and local data: $XDG_DATA_HOME (else ~/.local/share); cache: $XDG_CACHE_HOME (else
// ~/.cache); Downloads: the XDG user download folder (else ~/Downloads when it exists); temp:
// $TMPDIR (else /tmp).
class XdgFolders : public Folders {
 public:
  common::Result<std::filesystem::path> roaming_data() override;
  common::Result<std::filesystem::path> local_data() override;
  common::Result<std::filesystem::path> cache() override;
  common::Result<std::filesystem::path> downloads() override;
  common::Result<std::filesystem::path> temp() override;
};

}  // namespace platform::xdg
