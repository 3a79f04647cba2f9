#pragma once
// A strict JSON reader for the printing routes' bodies and the settings file: nothing but white
// space may follow the value, a byte-order mark is refused, numbers keep how they were written, and
// objects keep every member in order, repeated names included, so that the record readers can
// refuse a member that stands twice.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace printing::strict_json {

struct Member;

struct Value {
  enum class Kind { null, boolean, unsigned_integer, negative_integer, floating, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  uint64_t unsigned_integer = 0;  // unsigned_integer: written without sign, fraction or exponent
  double number = 0;              // every number, as a double
  std::string text;               // string, escapes decoded
  std::vector<Value> items;       // array
  std::vector<Member> members;    // object, in order

  bool is(Kind k) const { return kind == k; }
};

struct Member {
  std::string key;
  Value value;
};

std::optional<Value> parse(std::string_view bytes);

// Reading one record object: unknown names are skipped, a name that stands twice refuses the object.
class Record {
 public:
  // None when the value is not an object or repeats a member name.
  static std::optional<Record> of(const Value& value);
  // The member of that name, if present.
  const Value* find(std::string_view key) const;

 private:
  explicit Record(const Value& value) : m_value(&value) {}
  const Value* m_value;
};

// An integer written without sign, fraction or exponent, at most `max`.
std::optional<uint64_t> read_unsigned(const Value& value, uint64_t max);
std::optional<bool> read_bool(const Value& value);
std::optional<std::string> read_string(const Value& value);

}  // namespace printing::strict_json
