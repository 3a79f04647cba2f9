/*
 * Turns the argument words into checked Options, or into a message about the first problem found.
 * One pass sorts the words into option values and positional arguments; only then are the values
 * validated and the named files read, so a malformed command line fails before any file is opened.
 * The helpers name the offending argument in their messages.
 */
#include "command_line.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <boost/url/parse.hpp>

#include "common/text.h"

namespace bridge {

namespace {

common::Result<uint16_t> parse_port(const std::string& text) {
  // At most five digits keeps std::stoul from overflowing or throwing. "99999" passes here and
  // fails the range check below, "00080" gives 80, and "+80" or "-1" is refused for its sign.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
    return common::fail("PORT is not a port number: " + text);
  }
  unsigned long number = std::stoul(text);
  if (number > 65535) return common::fail("PORT is not a port number: " + text);
  return static_cast<uint16_t>(number);
}

enum class Schemes { HttpOrHttps, HttpsOnly };

common::Result<std::string> web_address(const char* what, const std::string& text, Schemes schemes) {
  const bool https_only = schemes == Schemes::HttpsOnly;
  auto url = boost::urls::parse_absolute_uri(text);
  // "localhost:8080" fails because "localhost" is read as the scheme and no authority follows. The
  // accepted text is returned as typed, not normalised.
  bool usable = url && url->has_authority() && !url->host().empty() &&
                (url->scheme() == "https" || (!https_only && url->scheme() == "http"));
  if (!usable) {
    return common::fail(std::string(what) + " is not an " + (https_only ? "https" : "http(s)") +
                        " address: " + text);
  }
  return text;
}

common::Result<std::string> read_file(const char* option, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::fail(std::string(option) + ": " + path + " cannot be read");
  // An empty file yields an empty string, not a failure; the callers check the content.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

common::Result<CommandLine> parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  std::vector<std::string> positional;
  std::optional<std::string> roots, web_origin, update_url, update_key;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Points at the slot of an option that takes a value, so all four share the checks below; null
    // for other words.
    std::optional<std::string>* value = word == "--roots"        ? &roots
                                        : word == "--web-origin" ? &web_origin
                                        : word == "--update-url" ? &update_url
                                        : word == "--update-key" ? &update_key
                                                                 : nullptr;
    if (value != nullptr) {
      if (i + 1 == args.size()) return common::fail(word + " needs a value");
      // Tests presence, not content, so an empty first value still counts. The next word is taken
      // whatever it looks like: "--roots --memory" names a file called "--memory".
      if (*value) return common::fail(word + " is given twice");
      *value = args[++i];
    } else if (word == "--memory") {
      line.memory = true;
    } else if (word.starts_with("--") || positional.size() == 3) {
      return common::fail("unknown argument: " + word);
    } else {
      positional.push_back(word);
    }
  }
  if (positional.size() != 3) return common::fail("PORT, DATA_DIR and BACKEND_URL are needed");

  Options& options = line.options;
  VENTARO_TRY_ASSIGN(options.port, parse_port(positional[0]));
  if (positional[1].empty()) return common::fail("DATA_DIR is empty");
  std::error_code ec;
  // Resolved against the current directory at this moment; the folder need not exist.
  options.data_dir = std::filesystem::absolute(positional[1], ec);
  if (ec) return common::fail("DATA_DIR cannot be resolved: " + positional[1]);
  VENTARO_TRY_ASSIGN(options.backend_url, web_address("BACKEND_URL", positional[2], Schemes::HttpOrHttps));

  if (web_origin) {
    VENTARO_TRY_ASSIGN(options.web_origin, web_address("--web-origin", *web_origin, Schemes::HttpOrHttps));
  }
  if (roots) {
    VENTARO_TRY_ASSIGN(std::string pem, read_file("--roots", *roots));
    // Looks only for the marker; the certificate itself is not decoded here.
    if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      return common::fail("--roots: " + *roots + " holds no PEM certificate");
    }
    options.extra_roots_pem = std::move(pem);
  }
  // Must precede the block below, which dereferences `update_key` after testing only `update_url`.
  if (update_url.has_value() != update_key.has_value()) {
    return common::fail("--update-url and --update-key go together");
  }
  if (update_url) {
    VENTARO_TRY_ASSIGN(std::string url, web_address("--update-url", *update_url, Schemes::HttpsOnly));
    VENTARO_TRY_ASSIGN(const std::string key, read_file("--update-key", *update_key));
    // Drops surrounding whitespace such as the file's final newline, so a file of blanks counts as
    // empty.
    std::string key_text(common::trim_ascii(key));
    if (key_text.empty()) return common::fail("--update-key: " + *update_key + " is empty");
    options.updates = Updates{std::move(url), std::move(key_text)};
  }
  return line;
}

}  // namespace bridge
