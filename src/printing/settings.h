#pragma once
// The printer choices of this computer: which printer prints tickets and how, which prints sheets
// and which prints labels; their JSON form (the file "printers.json" and the body of the route
// that saves them) and their rules.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace printing {

inline constexpr std::string_view SETTINGS_FILE_NAME = "printers.json";

enum class TicketMode { Escpos, Driver };

// Where ticket data goes.
struct Target {
  struct System {
    std::string name;  // as the spooler lists it
    bool operator==(const System&) const = default;
  };
  struct Network {
    std::string host;
    uint16_t port = 9100;
    bool operator==(const Network&) const = default;
  };
  struct Serial {
    std::string path;
    uint32_t baud = 9600;
    bool operator==(const Serial&) const = default;
  };

  std::variant<System, Network, Serial> value;
  bool operator==(const Target&) const = default;
};

struct Ticket {
  Target target;
  TicketMode mode = TicketMode::Escpos;
  uint32_t dots = 576;  // paper width in printer dots
  bool cut = true;
  bool auto_after_sale = true;
  uint8_t copies = 1;
  bool operator==(const Ticket&) const = default;
};

struct Page {
  std::string name;
  bool operator==(const Page&) const = default;
};

struct Labels {
  std::string name;
  bool flip = false;
  bool operator==(const Labels&) const = default;
};

// An absent record means that no printer is chosen for that role.
struct Settings {
  std::optional<Ticket> ticket;
  std::optional<Page> page;
  std::optional<Labels> labels;
  bool operator==(const Settings&) const = default;
};

std::string_view mode_text(TicketMode mode);

// Strict JSON (no byte-order mark, nothing but white space after the value); records as objects
// or positional arrays. Neither trims nor validates. None for invalid input.
std::optional<Settings> read_settings(std::string_view bytes);

// The form of "printers.json": members in field order, indented by two spaces, no final newline.
std::string write_settings(const Settings& settings);
// The same members and values with object members in key order, as answers carry them.
nlohmann::json settings_json(const Settings& settings);

// None when valid, else the message of the first rule that fails.
std::optional<std::string> validate_settings(const Settings& settings);

// Writes the written form beside the file as "printers.json.tmp", flushes it to disk and renames it
// over the file, so that a crash leaves either the old or the new file.
common::Result<void> save_settings(const Settings& settings, const std::filesystem::path& settings_path);

// The choices at start: what the file holds, or nothing chosen when it is missing, unreadable or
// invalid. Not validated: a file edited by hand is used as it reads.
Settings load_settings(const std::filesystem::path& settings_path);

// Text without the Unicode white space at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace printing
