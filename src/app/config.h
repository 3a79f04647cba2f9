#pragma once
// The program's built-in configuration: what it knows about itself, assembled once at start into
// the context handed to the window host. Nothing here is read from a file or the command line.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/semver.h"
#include "platform/window_host.h"
#include "server/asset_bundle.h"

namespace app {

inline constexpr std::string_view PRODUCT_NAME = "Ventaro";
inline constexpr std::string_view PACKAGE_NAME = "ventaro-desktop";
inline constexpr std::string_view PRODUCT_DESCRIPTION = "Ventaro for Windows, macOS and Linux";

struct ProgramSettings {
  std::string display_name;  // also the windows' titles
  std::string version;
  std::string app_id;        // credential store service and per-user folder name
  std::string web_dist_dir;  // the web client's build folder, relative to the repository
  std::array<std::string, 5> installer_icons;
  // Service settings by service name; "updater" keeps its keys in the order they are written.
  nlohmann::ordered_json plugin_settings;
};

struct ProductInfo {
  std::string name;
  common::SemanticVersion version;
  std::string authors;  // the maker's legal name
  std::string description;
  std::string package_name;
};

// Web content is granted no command of the window host: the private scheme is its only channel to
// the program, so the context carries no permission table.
struct StartupContext {
  ProgramSettings settings;
  ProductInfo product;
  std::optional<platform::Icon> default_icon;  // absent when it cannot be loaded
  const server::assets::Bundle* web_assets = nullptr;
  // The addresses that the setup step builds the backend access from, as built in.
  std::string backend_url;
  std::string web_origin;
  // PEM roots that the backend client trusts besides the built-in ones: always empty in the
  // program; its test copy trusts the fake backend's authority.
  std::string extra_roots_pem;
  // Told of each backend call that got no answer: none in the program; the developer bridge
  // writes the lines to standard error.
  std::function<void(const std::string& line)> report_no_answer;
};

// Fails only for a broken build (a constant that does not hold), which stops the program.
common::Result<StartupContext> build_startup_context(const server::assets::Bundle& web_assets);

// The updater service's settings: manifest address, public key, signed-version rule, install mode.
nlohmann::ordered_json updater_settings();

// A PNG decoded to RGBA; none when it is not a PNG that decodes.
std::optional<platform::Icon> decode_png_icon(std::string_view png);

}  // namespace app
