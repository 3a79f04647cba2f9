#pragma once
// The request and answer of the private scheme, as the router sees them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct Header {
  std::string name;
  std::string value;
};

// Header list in arrival order; names compare without regard to ASCII case.
class Headers {
 public:
  using const_iterator = std::vector<Header>::const_iterator;

  void add(std::string name, std::string value);
  // Replaces every header of that name with one.
  void set(std::string name, std::string value);
  void remove(std::string_view name);
  // The first value of that name.
  const std::string* find(std::string_view name) const;
  // The first value of that name when it is header text (printable ASCII or tab).
  std::optional<std::string_view> text(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  const_iterator begin() const { return m_items.begin(); }
  const_iterator end() const { return m_items.end(); }
  size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }

 private:
  std::vector<Header> m_items;
};

// Content-Length when it is an unsigned decimal number that fits 64 bits.
std::optional<uint64_t> content_length(const Headers& headers);

struct Request {
  std::string method;
  // As received: an absolute URL ("vq://localhost/x?y") or an origin-form target ("/x?y").
  std::string uri;
  Headers headers;
  std::string body;

  // The part of the URI before "?", or "/" when it has no path; never percent-decoded.
  std::string_view path() const;
  // The text after the first "?", when there is one.
  std::optional<std::string_view> query() const;
};

struct Answer {
  int status = 200;
  Headers headers;
  std::string body;
};

}  // namespace http
