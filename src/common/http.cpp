/*
 * Keeps headers as a list searched from the front, and reads a request's path, query and body
 * length out of raw text. path() and query() both cut the URI through path_and_query, so they
 * agree on where the query begins. Pointers and views returned from stored text hold only while
 * that text or header list is unchanged.
 */
#include "common/http.h"

#include <algorithm>

#include "common/text.h"

namespace http {

void Headers::add(std::string name, std::string value) {
  m_items.push_back({std::move(name), std::move(value)});
}

void Headers::set(std::string name, std::string value) {
  // Must come before the moves, while name still holds its text. The new header lands at the end
  // of the list, not in the old one's place.
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(m_items, [&](const Header& h) { return common::iequals_ascii(h.name, name); });
}

const std::string* Headers::find(std::string_view name) const {
  for (const Header& h : m_items) {
    if (common::iequals_ascii(h.name, name)) return &h.value;
  }
  return nullptr;
}

std::optional<std::string_view> Headers::text(std::string_view name) const {
  const std::string* value = find(name);
  if (value == nullptr || !common::is_header_text(*value)) return std::nullopt;
  return std::string_view(*value);
}

namespace {

// The path and query of a URI: skips "scheme://authority" when present; drops a fragment.
std::string_view path_and_query(std::string_view uri) {
  if (auto hash = uri.find('#'); hash != std::string_view::npos) uri = uri.substr(0, hash);
  if (!uri.empty() && uri.front() == '/') return uri;
  auto scheme_end = uri.find("://");
  auto first_delim = uri.find_first_of("/?");
  if (scheme_end != std::string_view::npos && scheme_end < first_delim) {
    std::string_view rest = uri.substr(scheme_end + 3);
    auto start = rest.find_first_of("/?");
    return start == std::string_view::npos ? std::string_view{} : rest.substr(start);
  }
  return uri;
}

}  // namespace

std::string_view Request::path() const {
  std::string_view pq = path_and_query(uri);
  std::string_view path = pq.substr(0, pq.find('?'));
  return path.empty() ? std::string_view("/") : path;
}

std::optional<std::string_view> Request::query() const {
  std::string_view pq = path_and_query(uri);
  auto q = pq.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  // "/x?" gives an empty query, not none.
  return pq.substr(q + 1);
}

std::optional<uint64_t> content_length(const Headers& headers) {
  std::optional<std::string_view> text = headers.text("content-length");
  if (!text) return std::nullopt;
  std::string_view digits = common::trim_ascii(*text);
  // The largest 64-bit value has 20 digits; longer text is refused even when it is only leading
  // zeros.
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t next = value * 10 + static_cast<uint64_t>(c - '0');
    // Detects wrap-around: 18446744073709551616 wraps to 0, and 0 / 10 is not the
    // 1844674407370955161 held before the last digit.
    if (next / 10 != value) return std::nullopt;
    value = next;
  }
  return value;
}

}  // namespace http
