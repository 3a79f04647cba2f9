#pragma once
// A spooler in memory: printers a test sets, and the raw documents it was given.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/spooler.h"

namespace platform::testing {

class FakeSpooler : public Spooler {
 public:
  struct Document {
    std::string printer;
    std::string name;
    std::string data;
  };

  common::Result<std::vector<std::string>> printers() override;
  common::Result<std::optional<std::string>> default_printer() override;
  common::Result<void> write_raw(const std::string& printer, const std::string& document_name,
                                 std::string_view data) override;

  void set_printers(std::vector<std::string> names, std::optional<std::string> default_name = std::nullopt);
  // Every listing (or every write) fails with the message until cleared (nullopt).
  void fail_listing(std::optional<std::string> message);
  void fail_writes(std::optional<std::string> message);
  std::vector<Document> documents() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_printers;
  std::optional<std::string> m_default;
  std::optional<std::string> m_listing_error;
  std::optional<std::string> m_write_error;
  std::vector<Document> m_documents;
};

}  // namespace platform::testing
