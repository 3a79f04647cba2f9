/*
 * Moves the printer choices between JSON text, typed records and the file that keeps them. Bytes
 * are first parsed into a tree cut down by the shape tables, then small readers turn that tree
 * into records, and one bad record refuses the whole text. Reading checks form and number ranges;
 * the rules on paper width, copies and blank names are a separate step, which the save route runs
 * before it writes. Loading reads the written form back and falls to no choices when it cannot.
 */
#include "printing/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "common/private_files.h"
#include "printing/strict_json.h"

namespace printing {

namespace {

using strict_json::Field;
using strict_json::Record;
using strict_json::Shape;
using strict_json::Value;
using Kind = Value::Kind;

// ---- reading ----

// What the reader builds of the JSON form: the records' own fields, nothing of other members.
constexpr const Shape* SCALAR = &strict_json::SCALAR;
// The kind first; by position the variant's fields follow it.
constexpr Field TARGET_FIELDS[] = {{"kind", SCALAR}, {"name", SCALAR}, {"host", SCALAR},
                                   {"port", SCALAR}, {"path", SCALAR}, {"baud", SCALAR}};
// An array form holds the kind and at most two fields, hence three positions. The field names at
// those positions do not matter here, since their shapes are all SCALAR; read_target gives them
// their meaning.
constexpr Shape TARGET_SHAPE{.kind = Shape::Kind::Record, .fields = TARGET_FIELDS, .positions = 3};
// The tagged form of a mode: one member named after it.
constexpr Field MODE_FIELDS[] = {{"escpos", SCALAR}, {"driver", SCALAR}};
// The builder keeps a scalar wherever a shape is set, so the plain string "driver" reaches
// read_mode as well as the object {"driver": null}.
constexpr Shape MODE_SHAPE{.kind = Shape::Kind::Record, .fields = MODE_FIELDS};
constexpr Field TICKET_FIELDS[] = {
    {"target", &TARGET_SHAPE}, {"mode", &MODE_SHAPE},       {"dots", SCALAR},
    {"cut", SCALAR},           {"auto_after_sale", SCALAR}, {"copies", SCALAR}};
// The positions must match the number of fields: an array element past them is not built, and its
// field would then look absent and silently take the default.
constexpr Shape TICKET_SHAPE{.kind = Shape::Kind::Record, .fields = TICKET_FIELDS, .positions = 6};
constexpr Field PAGE_FIELDS[] = {{"name", SCALAR}};
constexpr Shape PAGE_SHAPE{.kind = Shape::Kind::Record, .fields = PAGE_FIELDS, .positions = 1};
constexpr Field LABELS_FIELDS[] = {{"name", SCALAR}, {"flip", SCALAR}};
constexpr Shape LABELS_SHAPE{.kind = Shape::Kind::Record, .fields = LABELS_FIELDS, .positions = 2};
constexpr Field SETTINGS_FIELDS[] = {
    {"ticket", &TICKET_SHAPE}, {"page", &PAGE_SHAPE}, {"labels", &LABELS_SHAPE}};
constexpr Shape SETTINGS_SHAPE{.kind = Shape::Kind::Record, .fields = SETTINGS_FIELDS, .positions = 3};

// A record is an object read by name or an array read by position; `fields` names the positions.
// Gives the value of each field, or none for the whole record when the array is longer than the
// fields, or it is neither.
template <size_t N>
std::optional<std::array<const Value*, N>> fields_of(const Value& value, const Field (&fields)[N]) {
  // Starts as all null, so the fields after the end of a short array count as absent.
  std::array<const Value*, N> out{};
  if (value.is(Kind::Array)) {
    if (value.size() > N) return std::nullopt;
    // The pointers lead into the parsed tree, which must outlive the returned array.
    for (size_t i = 0; i < value.items.size(); ++i) out[i] = &value.items[i];
    return out;
  }
  auto record = Record::of(value);
  if (!record) return std::nullopt;
  for (size_t i = 0; i < N; ++i) out[i] = record->find(fields[i].name);
  return out;
}

// A field with a default: absent takes the default, present must read.
template <class T, class Read>
bool read_or_default(const Value* field, T& out, Read read) {
  // Only a missing field takes the default. A JSON null is present, so "copies": null fails in its
  // reader, unlike a null role in read_role.
  if (field == nullptr) return true;
  auto value = read(*field);
  if (!value) return false;
  // The cast may narrow, so the reader's maximum must fit T: 65535 for the port, 255 for the
  // copies.
  out = static_cast<T>(*value);
  return true;
}

// The returned reader takes plain non-negative integers only: 9100.0 and -0 arrive as other kinds
// and are refused.
auto unsigned_up_to(uint64_t max) {
  return [max](const Value& v) { return strict_json::read_unsigned(v, max); };
}

// Takes "driver" or {"driver": null}. A member with an unknown name is never built, so {"other":
// null} arrives with no members and is refused.
std::optional<TicketMode> read_mode(const Value& value) {
  const Value* name = &value;
  if (value.is(Kind::Object)) {
    // The tagged form: one member named after the mode, with null.
    if (value.size() != 1 || value.members.size() != 1 || !value.members[0].value.is(Kind::Null))
      return std::nullopt;
    if (value.members[0].key == "escpos") return TicketMode::Escpos;
    if (value.members[0].key == "driver") return TicketMode::Driver;
    return std::nullopt;
  }
  if (!name->is(Kind::String)) return std::nullopt;
  if (name->text == "escpos") return TicketMode::Escpos;
  if (name->text == "driver") return TicketMode::Driver;
  return std::nullopt;
}

std::optional<Target> read_target(const Value& value) {
  // The kind decides which fields follow; in an array it comes first.
  const Value* kind = nullptr;
  // Also tells the two forms apart below: set for an object, empty for an array.
  std::optional<Record> record;
  if (value.is(Kind::Array)) {
    if (value.items.empty()) return std::nullopt;
    kind = &value.items[0];
  } else {
    record = Record::of(value);
    if (!record) return std::nullopt;
    kind = record->find("kind");
  }
  if (kind == nullptr || !kind->is(Kind::String)) return std::nullopt;

  // The variant's own fields, by name or by position after the kind.
  auto field = [&](size_t position, std::string_view name) -> const Value* {
    if (record) return record->find(name);
    return position < value.items.size() ? &value.items[position] : nullptr;
  };
  // Limits the length of an array only: ["system", "Caja", 1] is refused, while an object may
  // carry another variant's "port", which is then not looked at.
  auto fits = [&](size_t fields) { return record || value.size() <= fields + 1; };

  if (kind->text == "system") {
    const Value* name = field(1, "name");
    if (!fits(1) || name == nullptr) return std::nullopt;
    auto text = strict_json::read_string(*name);
    if (!text) return std::nullopt;
    return Target{Target::System{std::move(*text)}};
  }
  if (kind->text == "network") {
    const Value* host = field(1, "host");
    if (!fits(2) || host == nullptr) return std::nullopt;
    Target::Network network;
    auto text = strict_json::read_string(*host);
    // Without a port the 9100 of the record stays. 70000 is refused here, but 0 is readable and is
    // left to validate_settings.
    if (!text || !read_or_default(field(2, "port"), network.port, unsigned_up_to(65535))) return std::nullopt;
    network.host = std::move(*text);
    return Target{std::move(network)};
  }
  if (kind->text == "serial") {
    const Value* path = field(1, "path");
    if (!fits(2) || path == nullptr) return std::nullopt;
    Target::Serial serial;
    auto text = strict_json::read_string(*path);
    if (!text || !read_or_default(field(2, "baud"), serial.baud, unsigned_up_to(UINT32_MAX)))
      return std::nullopt;
    serial.path = std::move(*text);
    return Target{std::move(serial)};
  }
  return std::nullopt;
}

// Only the target is required: {"target": {"kind": "system", "name": "Caja"}} gives escpos, 576
// dots, a cut, printing after a sale and one copy.
std::optional<Ticket> read_ticket(const Value& value) {
  auto f = fields_of(value, TICKET_FIELDS);
  if (!f || (*f)[0] == nullptr) return std::nullopt;
  auto target = read_target(*(*f)[0]);
  if (!target) return std::nullopt;
  Ticket ticket{.target = std::move(*target)};
  // The indexes follow the order of TICKET_FIELDS, which is also the order of the array form, so a
  // field moved in the table must move here too.
  if (!read_or_default((*f)[1], ticket.mode, read_mode) ||
      !read_or_default((*f)[2], ticket.dots, unsigned_up_to(UINT32_MAX)) ||
      !read_or_default((*f)[3], ticket.cut, strict_json::read_bool) ||
      !read_or_default((*f)[4], ticket.auto_after_sale, strict_json::read_bool) ||
      !read_or_default((*f)[5], ticket.copies, unsigned_up_to(255))) {
    return std::nullopt;
  }
  return ticket;
}

std::optional<Page> read_page(const Value& value) {
  auto f = fields_of(value, PAGE_FIELDS);
  if (!f || (*f)[0] == nullptr) return std::nullopt;
  auto name = strict_json::read_string(*(*f)[0]);
  if (!name) return std::nullopt;
  return Page{std::move(*name)};
}

std::optional<Labels> read_labels(const Value& value) {
  auto f = fields_of(value, LABELS_FIELDS);
  if (!f || (*f)[0] == nullptr) return std::nullopt;
  auto name = strict_json::read_string(*(*f)[0]);
  if (!name) return std::nullopt;
  Labels labels{.name = std::move(*name)};
  if (!read_or_default((*f)[1], labels.flip, strict_json::read_bool)) return std::nullopt;
  return labels;
}

// A role's record: absent or null leaves it unchosen.
template <class T, class Read>
bool read_role(const Value* field, std::optional<T>& out, Read read) {
  if (field == nullptr || field->is(Kind::Null)) return true;
  out = read(*field);
  // A record that is present but unreadable fails the whole reading instead of passing for an
  // unchosen printer.
  return out.has_value();
}

// ---- writing ----

// The record's members in field order; with an ordered JSON type this is the file's order, with
// the default one they come out in key order.
template <class J>
J target_value(const Target& target) {
  // Defaults such as port 9100 are written out as well, so a saved choice does not change if a
  // default in the record does.
  J out = J::object();
  std::visit(
      [&out](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        // The last branch takes what is left, the serial target; another variant type would need
        // its own branch before it.
        if constexpr (std::is_same_v<T, Target::System>) {
          out["kind"] = "system";
          out["name"] = t.name;
        } else if constexpr (std::is_same_v<T, Target::Network>) {
          out["kind"] = "network";
          out["host"] = t.host;
          out["port"] = t.port;
        } else {
          out["kind"] = "serial";
          out["path"] = t.path;
          out["baud"] = t.baud;
        }
      },
      target.value);
  return out;
}

// An unchosen role is written as null, which read_role takes back as unchosen, so the written form
// reads back to equal settings.
template <class J>
J settings_value(const Settings& settings) {
  J out = J::object();
  if (const auto& t = settings.ticket) {
    J ticket = J::object();
    ticket["target"] = target_value<J>(t->target);
    ticket["mode"] = mode_text(t->mode);
    ticket["dots"] = t->dots;
    ticket["cut"] = t->cut;
    ticket["auto_after_sale"] = t->auto_after_sale;
    ticket["copies"] = t->copies;
    out["ticket"] = std::move(ticket);
  } else {
    out["ticket"] = nullptr;
  }
  out["page"] = settings.page ? J{{"name", settings.page->name}} : J(nullptr);
  if (const auto& l = settings.labels) {
    J labels = J::object();
    labels["name"] = l->name;
    labels["flip"] = l->flip;
    out["labels"] = std::move(labels);
  } else {
    out["labels"] = nullptr;
  }
  return out;
}

// ---- white space ----

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  // U+200B, the zero-width space, lies just outside the range and is not white space, so a name
  // made of it is not blank.
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// The code point starting at `i` and its length; a byte that starts no valid sequence counts as
// one code point that is not white space.
std::pair<char32_t, size_t> decode_at(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  // The leading bits give the length; a continuation byte or one from 0xf8 up gives 0. For E2 80
  // 89 the length is 3, the mask 0x0f leaves 2, and the two following bytes make it 0x80 and then
  // 0x2009, a thin space.
  size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
  // Stops a sequence cut off by the end of the text from being read past it. The length returned
  // is at least 1, so the caller's loop moves on.
  if (length == 0 || i + length > s.size()) return {0xfffd, 1};
  if (length == 1) return {b, 1};
  char32_t c = b & (0x7f >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return {0xfffd, 1};
    c = (c << 6) | (byte(i + k) & 0x3f);
  }
  return {c, length};
}

bool blank(std::string_view text) {
  return trim_white_space(text).empty();
}

}  // namespace

// These names must stay those that read_mode accepts, or a saved file would no longer load.
std::string_view mode_text(TicketMode mode) {
  return mode == TicketMode::Driver ? "driver" : "escpos";
}

// "{}" and "[]" both read as nothing chosen, while empty input and a bare null are refused. The
// records own copies of their strings, so the parsed tree can go when this returns.
std::optional<Settings> read_settings(std::string_view bytes) {
  auto value = strict_json::parse(bytes, SETTINGS_SHAPE);
  if (!value) return std::nullopt;
  auto f = fields_of(*value, SETTINGS_FIELDS);
  if (!f) return std::nullopt;
  Settings settings;
  if (!read_role((*f)[0], settings.ticket, read_ticket) || !read_role((*f)[1], settings.page, read_page) ||
      !read_role((*f)[2], settings.labels, read_labels)) {
    return std::nullopt;
  }
  return settings;
}

// dump throws on text that is not UTF-8. Strings that came through read_settings are valid,
// because the parser refuses other bytes.
std::string write_settings(const Settings& settings) {
  return settings_value<nlohmann::ordered_json>(settings).dump(2);
}

nlohmann::json settings_json(const Settings& settings) {
  return settings_value<nlohmann::json>(settings);
}

// One forward pass notes where the first and the last non-white code points begin and end: "  ab "
// gives 2 and 4. With none, begin stays at the size and end at 0, which yields an empty view. The
// result points into the caller's text.
std::string_view trim_white_space(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    auto [c, length] = decode_at(text, i);
    if (!is_white_space(c)) {
      begin = std::min(begin, i);
      end = i + length;
    }
    i += length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

// The ticket is checked before the page and the labels, and an unchosen role passes. Nothing is
// trimmed: a name with spaces around it is valid and is kept with them.
std::optional<std::string> validate_settings(const Settings& settings) {
  static const std::string choose_printer = "Elige la impresora.";
  static const std::string driver_needs_system =
      "Imprimir con el controlador solo sirve para una impresora instalada en el sistema.";
  if (const auto& ticket = settings.ticket) {
    if (ticket->dots != 384 && ticket->dots != 512 && ticket->dots != 576)
      return "El ancho del papel no es válido.";
    if (ticket->copies != 1 && ticket->copies != 2) return "Las copias deben ser 1 o 2.";
    const auto& target = ticket->target.value;
    if (const auto* system = std::get_if<Target::System>(&target)) {
      if (blank(system->name)) return choose_printer;
    } else if (const auto* network = std::get_if<Target::Network>(&target)) {
      if (blank(network->host) || network->port == 0) return "Escribe la dirección IP de la impresora.";
      // Only a system printer can be used through its driver, so this check stands in the network
      // and serial branches and not in the first.
      if (ticket->mode == TicketMode::Driver) return driver_needs_system;
    } else if (const auto* serial = std::get_if<Target::Serial>(&target)) {
      if (blank(serial->path)) return "Elige el puerto de la impresora.";
      if (ticket->mode == TicketMode::Driver) return driver_needs_system;
    }
  }
  if (settings.page && blank(settings.page->name)) return choose_printer;
  if (settings.labels && blank(settings.labels->name)) return choose_printer;
  return std::nullopt;
}

// Does not validate. The temporary name is fixed, so two saves at once would share it: save_route
// holds save_lock around the call and replaces the value in memory only after it succeeds.
common::Result<void> save_settings(const Settings& settings, const std::filesystem::path& settings_path) {
  // Through the sibling "printers.json.tmp", private to the user.
  return common::write_private_file(settings_path, write_settings(settings));
}

Settings load_settings(const std::filesystem::path& settings_path) {
  int fd = ::open(settings_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is repeated; this test must come before the general one, which gives up.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return {};  // unreadable, a folder in its place included
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // There is no partial result: a file whose labels record alone is unreadable loads with no
  // ticket printer either.
  return read_settings(bytes).value_or(Settings{});
}

}  // namespace printing
