#pragma once
// What the program knows about itself, compiled in, assembled once at start.
#include <string>
#include <string_view>

namespace app {

// The product's name; every window's title.
inline constexpr std::string_view product_name = "Ventaro";

struct StartupSettings {
  std::string display_name;
  std::string version;
  std::string app_id;
  std::string backend_url;  // as built in; trailing "/" removed by the setup step
  std::string web_origin;
};

// Reads the built-in values; nothing here depends on the machine, the user or the time.
StartupSettings assemble_startup_settings();

}  // namespace app
