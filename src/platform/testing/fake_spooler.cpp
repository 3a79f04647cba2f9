/*
 * Plays a print spooler in memory: tests set the printers and the errors, and raw documents are
 * kept in the order written. One mutex guards all state, and lists are returned as copies.
 */
#include "platform/testing/fake_spooler.h"

namespace platform::testing {

common::Result<std::vector<std::string>> FakeSpooler::printers() {
  std::lock_guard lock(m_mutex);
  if (m_listing_error) return common::fail(*m_listing_error);
  return m_printers;
}

common::Result<std::optional<std::string>> FakeSpooler::default_printer() {
  std::lock_guard lock(m_mutex);
  // Shares the error with printers(), so one fail_listing() call breaks both queries.
  if (m_listing_error) return common::fail(*m_listing_error);
  return m_default;
}

common::Result<void> FakeSpooler::write_raw(const std::string& printer, const std::string& document_name,
                                            std::string_view data) {
  std::lock_guard lock(m_mutex);
  // A failed write leaves no document behind. The printer name is not checked against the list.
  if (m_write_error) return common::fail(*m_write_error);
  // The view is copied into a string because the caller's buffer need not outlive the call.
  m_documents.push_back(Document{printer, document_name, std::string(data)});
  return {};
}

void FakeSpooler::set_printers(std::vector<std::string> names, std::optional<std::string> default_name) {
  std::lock_guard lock(m_mutex);
  m_printers = std::move(names);
  m_default = std::move(default_name);
}

void FakeSpooler::fail_listing(std::optional<std::string> message) {
  std::lock_guard lock(m_mutex);
  m_listing_error = std::move(message);
}

void FakeSpooler::fail_writes(std::optional<std::string> message) {
  std::lock_guard lock(m_mutex);
  m_write_error = std::move(message);
}

std::vector<FakeSpooler::Document> FakeSpooler::documents() const {
  std::lock_guard lock(m_mutex);
  return m_documents;
}

}  // namespace platform::testing
