#pragma once
#include <string_view>

#include "common/http.h"

namespace server::assets {

// The four files of the updater window's page.
http::Answer updater_file(std::string_view path);
// The web client's files from the asset bundle.
http::Answer web_client_file(std::string_view path);

}  // namespace server::assets
