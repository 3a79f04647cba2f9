#pragma once
// An installer that records what it was asked to start, and can refuse.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/installer.h"

namespace platform::testing {

class FakeInstaller : public Installer {
 public:
  struct Start {
    std::filesystem::path package;
    std::vector<std::string> arguments;
    std::string bytes;  // the package's content when it was started
  };

  common::Result<void> start(const std::filesystem::path& package,
                             const std::vector<std::string>& arguments) override;

  // Every start fails with the message until cleared (nullopt).
  void fail_starts(std::optional<std::string> message);
  std::vector<Start> starts() const;

 private:
  mutable std::mutex m_mutex;
  std::optional<std::string> m_failure;
  std::vector<Start> m_starts;
};

}  // namespace platform::testing
