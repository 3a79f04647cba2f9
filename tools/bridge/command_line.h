#pragma once
// The bridge's command line:
//
//   ventaro-bridge PORT DATA_DIR BACKEND_URL [--roots PEM] [--web-origin URL]
//                  [--update-url URL --update-key FILE] [--memory]
#include <string>
#include <vector>

#include "bridge.h"
#include "common/result.h"

namespace bridge {

inline constexpr const char* USAGE =
    "usage: ventaro-bridge PORT DATA_DIR BACKEND_URL [--roots PEM] [--web-origin URL]\n"
    "                      [--update-url URL --update-key FILE] [--memory]\n"
    "  PORT               port on 127.0.0.1 (0: a free one)\n"
    "  DATA_DIR           the folder of the program's files (offline store, printer choices, log)\n"
    "  BACKEND_URL        the backend's base address, http or https\n"
    "  --roots PEM        a file of authorities trusted besides the built-in ones\n"
    "  --web-origin URL   the web application's origin (social sign-in); the backend's by default\n"
    "  --update-url URL   the update manifest (https), with --update-key: run the update gate\n"
    "  --update-key FILE  the base64 text of the minisign public-key file that signs updates\n"
    "  --memory           keep the database key and the session in memory even when a Secret\n"
    "                     Service is reachable\n";

struct CommandLine {
  Options options;
  // Asked for in-memory credentials.
  bool memory = false;
};

// `args` without the program's name. Files named by options are read here.
common::Result<CommandLine> parse_command_line(const std::vector<std::string>& args);

}  // namespace bridge
