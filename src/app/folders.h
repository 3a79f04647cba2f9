#pragma once
// The program's own folders: the user's base folders followed by the application identifier.
#include <filesystem>

#include "app/app.h"
#include "common/result.h"

namespace app {

// Roaming application data: offline.db, printers.json, .window-state.json.
common::Result<std::filesystem::path> data_folder(App& app);
// Local application data: the start-up log's "logs" and the saved "documents".
common::Result<std::filesystem::path> local_folder(App& app);
common::Result<std::filesystem::path> log_folder(App& app);
common::Result<std::filesystem::path> documents_folder(App& app);

// The same folders made when missing; from the application's folder down each one is 0700, also
// when it existed already.
common::Result<std::filesystem::path> made_data_folder(App& app);
common::Result<std::filesystem::path> made_log_folder(App& app);
common::Result<std::filesystem::path> made_documents_folder(App& app);

// The webview's storage in "webkit" of the local application folder and its caches in the
// application's cache folder, made as above.
common::Result<platform::WebStorage> made_web_storage(platform::Folders& folders, const std::string& app_id);

}  // namespace app
