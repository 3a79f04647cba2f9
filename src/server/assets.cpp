#include "server/assets.h"

namespace server::assets {

http::Answer updater_file(std::string_view) { return http::Answer{.status = 404, .headers = {}, .body = {}}; }

http::Answer web_client_file(std::string_view) { return http::Answer{.status = 404, .headers = {}, .body = {}}; }

}  // namespace server::assets
