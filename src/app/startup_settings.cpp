/*
 * Copies the compiled-in product name and build values into one structure that owns its strings,
 * so callers can change their copy freely.
 */
#include "app/startup_settings.h"

#include "build_info.h"

namespace app {

StartupSettings assemble_startup_settings() {
  return StartupSettings{
      .display_name = std::string(product_name),
      .version = build_info::version,
      .app_id = build_info::app_id,
      .backend_url = build_info::backend_url,
      .web_origin = build_info::web_origin,
  };
}

}  // namespace app
