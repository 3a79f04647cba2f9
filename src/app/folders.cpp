/*
 * Joins the user's base folders with the application identifier. The plain functions only compute
 * a path, while the made_ ones go through made_below to create the folders as well. An error from
 * a base folder lookup is passed on unchanged.
 */
#include "app/folders.h"

#include "common/private_files.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// The base stays apart from the relative part because only the folders below it get the private
// mode; joined beforehand, the two could not be told apart.
common::Result<fs::path> made_below(const common::Result<fs::path>& base, const fs::path& relative) {
  if (!base) return base;
  return common::make_private_folders(*base, relative);
}

}  // namespace

common::Result<fs::path> data_folder(App& app) {
  return app.folders().roaming_data().map([&](const fs::path& base) { return base / app.app_id(); });
}

common::Result<fs::path> local_folder(App& app) {
  return app.folders().local_data().map([&](const fs::path& base) { return base / app.app_id(); });
}

common::Result<fs::path> log_folder(App& app) {
  return local_folder(app).map([](const fs::path& base) { return base / "logs"; });
}

common::Result<fs::path> documents_folder(App& app) {
  return local_folder(app).map([](const fs::path& base) { return base / "documents"; });
}

common::Result<fs::path> made_data_folder(App& app) {
  return made_below(app.folders().roaming_data(), app.app_id());
}

common::Result<fs::path> made_log_folder(App& app) {
  return made_below(app.folders().local_data(), fs::path(app.app_id()) / "logs");
}

common::Result<fs::path> made_documents_folder(App& app) {
  return made_below(app.folders().local_data(), fs::path(app.app_id()) / "documents");
}

// Takes the folders and the identifier instead of an App, since run_program hands this to the
// window host before an App exists.
common::Result<platform::WebStorage> made_web_storage(platform::Folders& folders, const std::string& app_id) {
  platform::WebStorage storage;
  VENTARO_TRY_ASSIGN(storage.data, made_below(folders.local_data(), fs::path(app_id) / "webkit"));
  VENTARO_TRY_ASSIGN(storage.cache, made_below(folders.cache(), app_id));
  return storage;
}

}  // namespace app
