#pragma once
// Files that reach the user: webview downloads into the Downloads folder, and backend documents
// fetched through the router into the program's documents folder. Neither overwrites a file.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/app.h"
#include "common/http.h"
#include "common/locked.h"
#include "common/result.h"
#include "platform/window_host.h"

namespace windows {

// The webview downloads in progress: URL text -> chosen destination.
struct Downloads {
  common::Locked<std::map<std::string, std::filesystem::path>> in_progress;
};

// Download handler of every application window: picks a free destination for a requested
// download and shows a finished one in the file manager.
bool on_download(const app::AppHandle& app, platform::DownloadEvent& event);

// The first free name for `name` in the folder ("a.pdf", "a (1).pdf", ... "a (999).pdf", then a
// name with a random suffix); a name longer than 255 bytes is shortened, its extension kept. The
// file is created empty, with `mode`, and exclusively, so two saves at the same moment never share
// it; an existing file is never handed out.
common::Result<std::filesystem::path> unique_path(const std::filesystem::path& folder, std::string_view name,
                                                  mode_t mode = 0644);

// The file name that an answer's Content-Disposition gives, cleaned; "documento.pdf" without one.
std::string document_name(const http::Headers& headers);

// Fetches an application URL under /api/backend/ through the router, saves a 2xx answer in the
// documents folder and opens it. Silent on every failure.
void spawn_backend_download(const app::AppHandle& app, std::string url);
boost::asio::awaitable<void> download_backend_file(app::AppHandle app, std::string url);
// The saving half: nothing for a status outside 2xx.
void save_document(app::App& app, const http::Answer& answer);

// Opens a file with its default application, or a folder in the file manager.
common::Result<void> open_with_system(app::App& app, const std::filesystem::path& path);

}  // namespace windows
