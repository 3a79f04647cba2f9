#pragma once
// A strict JSON reader for the printing routes' bodies and the settings file: nothing but white
// space may follow the value, a byte-order mark is refused, and numbers keep how they were written.
// Each reader says which parts of the value it looks at (its Shape); everything else is checked as
// JSON but not built, so that what a body costs in memory is bounded by the body itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace printing::strict_json {

struct Field;

// What of a value is built. A scalar (null, boolean, number, text) is built wherever it stands.
struct Shape {
  enum class Kind {
    // A container here is kept as an empty value of its kind: its content is not built.
    Scalar,
    // An object whose named fields are built with their shapes, other members skipped; or an array
    // whose first `positions` items are the fields in order, later items skipped.
    Record,
    // An array whose every item has the shape `items`.
    List,
  };
  Kind kind = Kind::Scalar;
  std::span<const Field> fields = {};
  size_t positions = 0;
  const Shape* items = nullptr;
  // A record object in which a name stands twice, skipped members included, makes the input
  // unreadable; otherwise every member of a field's name is built, in order.
  bool refuse_repeats = true;
};

struct Field {
  std::string_view name;
  const Shape* shape;
};

inline constexpr Shape SCALAR{};

struct Member;

struct Value {
  enum class Kind { Null, Boolean, UnsignedInteger, NegativeInteger, Floating, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t unsigned_integer = 0;  // unsigned_integer: written without sign, fraction or exponent
  double number = 0;              // every number, as a double
  std::string text;               // string, escapes decoded
  std::vector<Value> items;       // array: the items built
  std::vector<Member> members;    // object: the members built, in order
  size_t skipped = 0;             // items or members that were not built

  bool is(Kind k) const { return kind == k; }
  // How many items or members the container had, built or not.
  size_t size() const;
};

struct Member {
  std::string key;
  Value value;
};

inline size_t Value::size() const {
  return items.size() + members.size() + skipped;
}

std::optional<Value> parse(std::string_view bytes, const Shape& shape);

// Reading one record object whose repeated names the reader already refused.
class Record {
 public:
  // None when the value is not an object.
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
