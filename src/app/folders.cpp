/*
 * Derives the program's folders by joining names onto the user's base folders; when a base cannot
 * be found, its error passes through unchanged. Nothing here creates a folder, so code that writes
 * must make it first, as made_data_folder does.
 */
#include "app/folders.h"

namespace app {

common::Result<std::filesystem::path> data_folder(App& app) {
  return app.folders().roaming_data().map(
      [&](const std::filesystem::path& base) { return base / app.app_id(); });
}

common::Result<std::filesystem::path> local_folder(App& app) {
  return app.folders().local_data().map(
      [&](const std::filesystem::path& base) { return base / app.app_id(); });
}

common::Result<std::filesystem::path> log_folder(App& app) {
  return local_folder(app).map([](const std::filesystem::path& base) { return base / "logs"; });
}

common::Result<std::filesystem::path> documents_folder(App& app) {
  return local_folder(app).map([](const std::filesystem::path& base) { return base / "documents"; });
}

}  // namespace app
