/*
 * Turns JSON text into a tree of Value and reads typed fields out of it. The parser sends events
 * to Builder, which keeps open containers on a stack and hands each finished one to its parent.
 * Record and the read functions then check kinds and answer none on a mismatch, without
 * converting. A Record points into the tree it was made from, so that tree must outlive it.
 */
#include "printing/strict_json.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace printing::strict_json {

namespace {

using nlohmann::json;

// Deeper nesting is refused: the records are three levels deep, and a tree is freed recursively.
constexpr size_t max_depth = 128;

// Builds the tree from the parser's events; containers under construction are kept on a stack.
class Builder {
 public:
  // Each event method returns true to go on; false stops the parser and makes the whole parse
  // fail.
  bool null() { return add(Value{}); }
  bool boolean(bool b) {
    Value v{.kind = Value::Kind::boolean};
    v.boolean = b;
    return add(std::move(v));
  }
  bool number_integer(json::number_integer_t n) {
    // Signed integers reach here only when written with a minus sign, "-0" included.
    Value v{.kind = Value::Kind::negative_integer};
    v.number = static_cast<double>(n);
    return add(std::move(v));
  }
  // Both forms are kept because a double is exact only up to 2^53: 9007199254740993 stays exact as
  // an integer but rounds to 9007199254740992 as a double.
  bool number_unsigned(json::number_unsigned_t n) {
    Value v{.kind = Value::Kind::unsigned_integer};
    v.unsigned_integer = n;
    v.number = static_cast<double>(n);
    return add(std::move(v));
  }
  // Besides 1.0 and 1e2, integers too large for 64 bits arrive here, so read_unsigned refuses them
  // by kind.
  bool number_float(json::number_float_t n, const json::string_t&) {
    Value v{.kind = Value::Kind::floating};
    v.number = n;
    return add(std::move(v));
  }
  bool string(json::string_t& s) {
    Value v{.kind = Value::Kind::string};
    v.text = std::move(s);
    return add(std::move(v));
  }
  bool binary(json::binary_t&) { return false; }  // not produced by the JSON parser
  bool start_object(std::size_t) {
    // The stack holds the open containers, so 128 may be open at once and the next one is refused.
    if (m_stack.size() >= max_depth) return false;
    m_stack.push_back(Value{.kind = Value::Kind::object});
    return true;
  }
  bool key(json::string_t& k) {
    // The key waits here until its value is complete, which for a container means after all its
    // contents.
    m_keys.push_back(std::move(k));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    if (m_stack.size() >= max_depth) return false;
    m_stack.push_back(Value{.kind = Value::Kind::array});
    return true;
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<Value> take() { return std::move(m_result); }

 private:
  bool close() {
    // The container must leave the stack before add runs, since add takes the top of the stack as
    // the parent.
    Value done = std::move(m_stack.back());
    m_stack.pop_back();
    return add(std::move(done));
  }

  // With {"a":[1,2]}, 1 and 2 go into the open array; closing it adds it to the object under "a";
  // closing the object finds the stack empty and makes it the result.
  bool add(Value value) {
    if (m_stack.empty()) {
      m_result = std::move(value);
      return true;
    }
    Value& parent = m_stack.back();
    if (parent.kind == Value::Kind::array) {
      parent.items.push_back(std::move(value));
    } else {
      // Nested members finish innermost first, so the last key is the right one: in {"a":{"b":1}}
      // "b" is taken before "a".
      parent.members.push_back(Member{std::move(m_keys.back()), std::move(value)});
      m_keys.pop_back();
    }
    return true;
  }

  std::vector<Value> m_stack;
  std::vector<std::string> m_keys;  // the key of each open member, innermost last
  std::optional<Value> m_result;
};

}  // namespace

std::optional<Value> parse(std::string_view bytes) {
  // The parser would skip a byte-order mark silently.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Builder builder;
  if (!json::sax_parse(bytes, &builder, json::input_format_t::json, /*strict=*/true)) return std::nullopt;
  return builder.take();
}

std::optional<Record> Record::of(const Value& value) {
  if (!value.is(Value::Kind::object)) return std::nullopt;
  std::vector<std::string_view> keys;
  keys.reserve(value.members.size());
  for (const Member& m : value.members) keys.push_back(m.key);
  // Sorting brings equal names together, so comparing neighbours finds any repeat. Only views are
  // sorted; the members keep their order.
  std::sort(keys.begin(), keys.end());
  if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) return std::nullopt;
  return Record(value);
}

const Value* Record::find(std::string_view key) const {
  // Record::of has refused repeated names, so the first match is the only one.
  for (const Member& m : m_value->members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

std::optional<uint64_t> read_unsigned(const Value& value, uint64_t max) {
  // The kind decides before the range: 5.0, 5e0 and -0 are refused whatever the limit. With max
  // 255, 255 passes and 256 does not.
  if (!value.is(Value::Kind::unsigned_integer) || value.unsigned_integer > max) return std::nullopt;
  return value.unsigned_integer;
}

std::optional<bool> read_bool(const Value& value) {
  if (!value.is(Value::Kind::boolean)) return std::nullopt;
  return value.boolean;
}

std::optional<std::string> read_string(const Value& value) {
  if (!value.is(Value::Kind::string)) return std::nullopt;
  return value.text;
}

}  // namespace printing::strict_json
