/*
 * Reads a page job from JSON, finds the printer for its role and starts the printing task. The
 * body comes as an object or as an array, and both forms are brought to the same five slots before
 * any value is checked. The page texts are moved, decoded and released one by one, because a job
 * can hold many megabytes. A role is looked up in a fixed table whose functions read the Settings
 * given at the call.
 */
#include "printing/page_job.h"

#include <array>

#include "common/crypto.h"
#include "printing/strict_json.h"

namespace printing {

namespace {

using strict_json::Shape;
using strict_json::Value;

constexpr Shape PAGES_SHAPE{.kind = Shape::Kind::List, .items = &strict_json::SCALAR};
// to, width_mm, height_mm, pdf, pages
constexpr strict_json::Field PAGE_JOB_FIELDS[] = {{"to", &strict_json::SCALAR},
                                                  {"width_mm", &strict_json::SCALAR},
                                                  {"height_mm", &strict_json::SCALAR},
                                                  {"pdf", &strict_json::SCALAR},
                                                  {"pages", &PAGES_SHAPE}};
// The order of the fields is also the order of the array form and of the slots in read_page_job:
// moving one means changing the indexes there.
constexpr Shape PAGE_JOB_SHAPE{.kind = Shape::Kind::Record, .fields = PAGE_JOB_FIELDS, .positions = 5};

// The parser keeps three kinds of number, and a size may come as any of them.
bool is_number(const Value& value) {
  return value.is(Value::Kind::UnsignedInteger) || value.is(Value::Kind::NegativeInteger) ||
         value.is(Value::Kind::Floating);
}

std::optional<std::string> ticket_printer(const Settings& settings) {
  // Only a system printer whose tickets go through its driver prints ticket pages.
  if (!settings.ticket || settings.ticket->mode != TicketMode::Driver) return std::nullopt;
  // Driver mode with a target that is no system printer counts as no printer chosen.
  const auto* system = std::get_if<Target::System>(&settings.ticket->target.value);
  if (system == nullptr) return std::nullopt;
  return system->name;
}

std::optional<std::string> label_printer(const Settings& settings) {
  if (!settings.labels) return std::nullopt;
  return settings.labels->name;
}

std::optional<std::string> sheet_printer(const Settings& settings) {
  if (!settings.page) return std::nullopt;
  return settings.page->name;
}

constexpr std::array<PageRole, 3> ROLES{{
    {"ticket", ticket_printer, "No hay impresora de tickets elegida en esta computadora.", true},
    {"labels", label_printer, "No hay impresora de etiquetas elegida en esta computadora.", true},
    {"page", sheet_printer, "No hay impresora de hojas elegida en esta computadora.", false},
}};

}  // namespace

std::optional<PageJob> read_page_job(std::string_view body) {
  auto value = strict_json::parse(body, PAGE_JOB_SHAPE);
  if (!value) return std::nullopt;
  // One slot a field, null while absent. The pointers lead into value, which must stay alive and
  // unchanged while they are used.
  std::array<Value*, 5> fields{};
  if (value->is(Value::Kind::Array)) {
    // With three values the last two slots stay null, as in an object without "pdf" and "pages".
    // The upper bound also keeps the loop below inside the five slots.
    if (value->size() < 3 || value->size() > 5) return std::nullopt;
    for (size_t i = 0; i < value->items.size(); ++i) fields[i] = &value->items[i];
  } else {
    if (!value->is(Value::Kind::Object)) return std::nullopt;
    for (strict_json::Member& member : value->members) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (member.key == PAGE_JOB_FIELDS[i].name) fields[i] = &member.value;
      }
    }
  }
  // The null test must come before the kind tests, which dereference these slots.
  if (fields[0] == nullptr || fields[1] == nullptr || fields[2] == nullptr) return std::nullopt;
  if (!fields[0]->is(Value::Kind::String) || !is_number(*fields[1]) || !is_number(*fields[2]))
    return std::nullopt;

  PageJob job{std::move(fields[0]->text), fields[1]->number, fields[2]->number, std::nullopt, {}};
  // Absent and null mean the same for "pdf"; any other value must be text, though nothing prints
  // it.
  if (fields[3] != nullptr && !fields[3]->is(Value::Kind::Null)) {
    if (!fields[3]->is(Value::Kind::String)) return std::nullopt;
    job.pdf = std::move(fields[3]->text);
  }
  if (fields[4] != nullptr) {
    if (!fields[4]->is(Value::Kind::Array)) return std::nullopt;  // null included
    job.pages.reserve(fields[4]->items.size());
    for (Value& page : fields[4]->items) {
      if (!page.is(Value::Kind::String)) return std::nullopt;
      // Pages can be megabytes each: moved out of the tree rather than copied.
      job.pages.push_back(std::move(page.text));
    }
  }
  return job;
}

std::optional<std::string> next_decoded_page(std::string_view text) {
  return common::base64_decode(text, common::Base64::Standard);
}

std::optional<std::vector<std::string>> decode_pages(std::vector<std::string> texts) {
  std::vector<std::string> pages;
  pages.reserve(texts.size());
  for (std::string& text : texts) {
    auto page = next_decoded_page(text);
    if (!page) return std::nullopt;
    // Clearing the text could keep its buffer; the swap frees it now, so the encoded and decoded
    // forms of the whole job are not held together.
    std::string().swap(text);
    pages.push_back(std::move(*page));
  }
  return pages;
}

// The match is case-sensitive. The result points into the constant table, so it stays valid and is
// not to be freed.
const PageRole* find_page_role(std::string_view to) {
  for (const PageRole& role : ROLES) {
    if (role.to == to) return &role;
  }
  return nullptr;
}

PrintTask spawn_page_job(const app::AppHandle& app, PageRun run) {
  // The task keeps the application, and with it the devices it prints on, alive.
  return spawn_print_task(app->runtime(), [app, run = std::move(run)]() mutable {
    return device::print_raster_pages(std::move(run), app->printer_devices());
  });
}

}  // namespace printing
