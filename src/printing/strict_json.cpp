#include "printing/strict_json.h"

#include <algorithm>
#include <climits>

#include <nlohmann/json.hpp>

namespace printing::strict_json {

namespace {

using nlohmann::json;

// Deeper nesting is refused, skipped values included: the records are three levels deep, and a
// tree is freed recursively.
constexpr size_t MAX_DEPTH = 128;

// Builds what the shape asks for from the parser's events; containers under construction are kept
// on a stack, and a value that is not built is only counted while the parser checks it.
class Builder {
 public:
  explicit Builder(const Shape& root) : m_root(&root) {}

  bool null() {
    return SCALAR([] { return Value{}; });
  }
  bool boolean(bool b) {
    return SCALAR([b] {
      Value v{.kind = Value::Kind::Boolean};
      v.boolean = b;
      return v;
    });
  }
  bool number_integer(json::number_integer_t n) {
    // Signed integers reach here only when written with a minus sign, "-0" included.
    return SCALAR([n] {
      Value v{.kind = Value::Kind::NegativeInteger};
      v.number = static_cast<double>(n);
      return v;
    });
  }
  bool number_unsigned(json::number_unsigned_t n) {
    return SCALAR([n] {
      Value v{.kind = Value::Kind::UnsignedInteger};
      v.unsigned_integer = n;
      v.number = static_cast<double>(n);
      return v;
    });
  }
  bool number_float(json::number_float_t n, const json::string_t&) {
    return SCALAR([n] {
      Value v{.kind = Value::Kind::Floating};
      v.number = n;
      return v;
    });
  }
  bool string(json::string_t& s) {
    // Moved out of the parser only when built: pages and raster data can be megabytes.
    return SCALAR([&s] {
      Value v{.kind = Value::Kind::String};
      v.text = std::move(s);
      return v;
    });
  }
  bool binary(json::binary_t&) { return false; }  // not produced by the JSON parser
  bool start_object(std::size_t) { return start(Value::Kind::Object); }
  bool key(json::string_t& k) {
    if (m_skip_depth > 0) return true;
    Frame& frame = m_stack.back();
    if (frame.shape->refuse_repeats && !keep_name(k)) return false;
    frame.pending = nullptr;
    for (const Field& field : frame.shape->fields) {
      if (field.name == k) {
        frame.pending = field.shape;
        frame.pending_key = std::move(k);
        break;
      }
    }
    return true;
  }
  bool end_object() { return end(); }
  bool start_array(std::size_t) { return start(Value::Kind::Array); }
  bool end_array() { return end(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<Value> take() { return std::move(m_result); }

 private:
  struct Frame {
    Value value;         // the container being built
    const Shape* shape;  // a record or a list
    // Objects: the shape of the current member's value, none when it is skipped, and its name.
    const Shape* pending = nullptr;
    std::string pending_key;
    // Where this object's names start in m_names and m_name_bytes.
    size_t names_begin = 0;
    size_t name_bytes_begin = 0;
  };

  // The shape the next value is built with; none when it is skipped.
  const Shape* slot() const {
    if (m_stack.empty()) return m_root;
    const Frame& frame = m_stack.back();
    if (frame.value.is(Value::Kind::Object)) return frame.pending;
    if (frame.shape->kind == Shape::Kind::List) return frame.shape->items;
    size_t position = frame.value.items.size();
    if (position < frame.shape->positions) return frame.shape->fields[position].shape;
    return nullptr;
  }

  template <class Make>
  bool SCALAR(Make make) {
    if (m_skip_depth > 0) return true;
    if (slot() == nullptr) {
      ++m_stack.back().value.skipped;
      return true;
    }
    return add(make());
  }

  bool start(Value::Kind kind) {
    if (m_stack.size() + m_skip_depth >= MAX_DEPTH) return false;
    if (m_skip_depth > 0) {
      ++m_skip_depth;
      return true;
    }
    const Shape* shape = slot();
    bool built = shape != nullptr && (shape->kind == Shape::Kind::Record ||
                                      (shape->kind == Shape::Kind::List && kind == Value::Kind::Array));
    if (!built) {
      // Skipped, or standing where the reader takes no container: kept as an empty value of its
      // kind, so that the reader still sees what stood there.
      if (shape == nullptr) {
        ++m_stack.back().value.skipped;
      } else {
        m_placeholder = kind;
      }
      m_skip_depth = 1;
      return true;
    }
    m_stack.push_back(Frame{.value = Value{.kind = kind},
                            .shape = shape,
                            .names_begin = m_names.size(),
                            .name_bytes_begin = m_name_bytes.size()});
    return true;
  }

  bool end() {
    if (m_skip_depth > 0) {
      if (--m_skip_depth > 0 || !m_placeholder) return true;
      Value empty{.kind = *m_placeholder};
      m_placeholder.reset();
      return add(std::move(empty));
    }
    Frame done = std::move(m_stack.back());
    m_stack.pop_back();
    if (done.value.is(Value::Kind::Object) && done.shape->refuse_repeats && !names_unique(done)) return false;
    return add(std::move(done.value));
  }

  bool add(Value value) {
    if (m_stack.empty()) {
      m_result = std::move(value);
      return true;
    }
    Frame& parent = m_stack.back();
    if (parent.value.is(Value::Kind::Array)) {
      parent.value.items.push_back(std::move(value));
    } else {
      parent.value.members.push_back(Member{std::move(parent.pending_key), std::move(value)});
    }
    return true;
  }

  // The names of the open record objects, skipped members' included, one after the other in one
  // buffer: a name costs its bytes and one entry, however its value looks.
  bool keep_name(std::string_view name) {
    if (m_name_bytes.size() + name.size() > UINT32_MAX) return false;
    m_names.push_back({static_cast<uint32_t>(m_name_bytes.size()), static_cast<uint32_t>(name.size())});
    m_name_bytes.append(name);
    return true;
  }

  // Whether the object's names are all different; they are dropped either way.
  bool names_unique(const Frame& frame) {
    auto view = [this](const NameSpan& n) {
      return std::string_view(m_name_bytes).substr(n.offset, n.length);
    };
    auto first = m_names.begin() + static_cast<std::ptrdiff_t>(frame.names_begin);
    std::sort(first, m_names.end(), [&](const NameSpan& a, const NameSpan& b) { return view(a) < view(b); });
    bool unique = std::adjacent_find(first, m_names.end(), [&](const NameSpan& a, const NameSpan& b) {
                    return view(a) == view(b);
                  }) == m_names.end();
    m_names.erase(first, m_names.end());
    m_name_bytes.resize(frame.name_bytes_begin);
    return unique;
  }

  struct NameSpan {
    uint32_t offset;
    uint32_t length;
  };

  const Shape* m_root;
  std::vector<Frame> m_stack;
  size_t m_skip_depth = 0;  // containers open inside a value that is not built
  std::optional<Value::Kind> m_placeholder;
  std::vector<NameSpan> m_names;
  std::string m_name_bytes;
  std::optional<Value> m_result;
};

}  // namespace

std::optional<Value> parse(std::string_view bytes, const Shape& shape) {
  // The parser would skip a byte-order mark silently.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Builder builder(shape);
  if (!json::sax_parse(bytes, &builder, json::input_format_t::json, /*strict=*/true)) return std::nullopt;
  return builder.take();
}

std::optional<Record> Record::of(const Value& value) {
  if (!value.is(Value::Kind::Object)) return std::nullopt;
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
  if (!value.is(Value::Kind::UnsignedInteger) || value.unsigned_integer > max) return std::nullopt;
  return value.unsigned_integer;
}

std::optional<bool> read_bool(const Value& value) {
  if (!value.is(Value::Kind::Boolean)) return std::nullopt;
  return value.boolean;
}

std::optional<std::string> read_string(const Value& value) {
  if (!value.is(Value::Kind::String)) return std::nullopt;
  return value.text;
}

}  // namespace printing::strict_json
