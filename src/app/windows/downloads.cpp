#include "app/windows/downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/url/parse.hpp>

#include "app/folders.h"
#include "common/crypto.h"
#include "common/percent.h"
#include "common/private_files.h"
#include "common/text.h"
#include "server/router.h"

namespace windows {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view FALLBACK_DOWNLOAD_NAME = "descarga";
constexpr std::string_view FALLBACK_DOCUMENT_NAME = "documento.pdf";
constexpr int NUMBERED_NAMES = 999;
constexpr int RANDOM_NAME_ATTEMPTS = 8;

// The longest file name that the file systems of the user's folders take, in bytes.
constexpr size_t LONGEST_FILE_NAME = 255;

enum class Claim { Created, Taken, Failed };

// Creates the file only when no file (or link, or folder) has the name yet.
Claim claim(const fs::path& candidate, mode_t mode, std::string& error) {
  int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd >= 0) {
    (void)::fchmod(fd, mode);  // whatever the umask left
    ::close(fd);
    return Claim::Created;
  }
  if (errno == EEXIST) return Claim::Taken;
  error = std::strerror(errno);
  return Claim::Failed;
}

// "archive.tar.gz" -> "archive.tar" + ".gz"; a name without a dot, or whose only dot leads it
// (".env"), has no extension.
std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// stem + middle + extension, the stem shortened so that the whole fits in one file name. An
// extension too long to leave room for any stem is cut with the rest, as part of the name.
std::string fitted_name(std::string_view stem, std::string_view middle, std::string_view extension) {
  if (middle.size() + extension.size() >= LONGEST_FILE_NAME) {
    std::string whole = std::string(stem) + std::string(extension);
    std::string name(
        common::utf8_prefix(whole, LONGEST_FILE_NAME - std::min(middle.size(), LONGEST_FILE_NAME - 1)));
    return name + std::string(middle);
  }
  std::string name(common::utf8_prefix(stem, LONGEST_FILE_NAME - middle.size() - extension.size()));
  name += middle;
  name += extension;
  return name;
}

// Unicode White_Space, as a file name may carry it from a percent-decoded UTF-8 value.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Decodes the code point starting at `i` of valid UTF-8; returns its length.
size_t decode_at(std::string_view text, size_t i, char32_t& c) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) {
    c = b;
    return 1;
  }
  // The lead byte tells the length: from 0xf0 four bytes, from 0xe0 three, otherwise two.
  size_t length = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
  // A sequence cut off by the end of the text counts as one replacement character. That is not
  // white space, so trimming stops there.
  if (i + length > text.size()) {
    c = 0xfffd;
    return 1;
  }
  // The shift leaves the lead byte's payload bits: for e2 80 a8 the mask is 0x0f, giving 2, and
  // the next two bytes make it 0x80 and then 0x2028, the line separator.
  c = b & (0x3f >> (length - 1));
  for (size_t k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3f);
  return length;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    char32_t c = 0;
    size_t n = decode_at(text, 0, c);
    if (!is_white_space(c)) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // Walks back over continuation bytes to the start of the last code point. For "a" followed by
    // c2 a0 it stops at c2, and the no-break space goes as a whole.
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    char32_t c = 0;
    decode_at(text, start, c);
    if (!is_white_space(c)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

// The first filename*=UTF-8'' or filename= parameter, as it stands; none when there is none.
std::optional<std::string> disposition_file_name(std::string_view value) {
  constexpr std::string_view EXTENDED = "filename*=UTF-8''";
  constexpr std::string_view PLAIN = "filename=";
  size_t bound = value.size() + 1;  // one round per parameter at the most
  while (bound-- > 0) {
    size_t semicolon = value.find(';');
    std::string_view parameter = common::trim_ascii(value.substr(0, semicolon));
    if (parameter.starts_with(EXTENDED)) {
      return common::utf8_lossy(common::percent_decode(parameter.substr(EXTENDED.size())));
    }
    if (parameter.starts_with(PLAIN)) {
      std::string_view name = parameter.substr(PLAIN.size());
      while (!name.empty() && name.front() == '"') name.remove_prefix(1);
      while (!name.empty() && name.back() == '"') name.remove_suffix(1);
      return std::string(name);
    }
    if (semicolon == std::string_view::npos) break;
    value.remove_prefix(semicolon + 1);
  }
  return std::nullopt;
}

// No folder separators, drive colons or NULs; no surrounding white space; no leading dots, so the
// name can neither leave the folder nor hide the file.
std::string clean_file_name(std::string_view name) {
  // " ../../.env " loses its slashes, then its spaces, then its leading dots, and ends as "env". A
  // name of dots alone ends empty, and document_name then uses its fallback.
  std::string kept;
  for (char c : name) {
    if (c != '/' && c != ':' && c != '\\' && c != '\0') kept += c;
  }
  std::string_view trimmed = trim_white_space(kept);
  while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
  return std::string(trimmed);
}

fs::path download_folder(app::App& app) {
  std::error_code ec;
  if (auto downloads = app.folders().downloads()) {
    fs::create_directories(*downloads, ec);
    if (!ec) return *downloads;
  }
  // Used when there is no Downloads folder or it cannot be created. An error in creating this one
  // is not reported here; it shows when unique_path cannot create a file in it.
  auto temp = app.folders().temp();
  fs::path folder = temp ? *temp : fs::temp_directory_path(ec);
  fs::create_directories(folder, ec);
  return folder;
}

}  // namespace

common::Result<fs::path> unique_path(const fs::path& folder, std::string_view name, mode_t mode) {
  // Named, not bound: a lambda may not capture a structured binding under clang 14.
  const std::pair<std::string_view, std::string_view> parts = split_name(name);
  const std::string_view stem = parts.first;
  const std::string_view extension = parts.second;
  // A name longer than a file name may be is shortened, its extension kept, in every candidate.
  auto numbered = [&](std::string_view number) {
    std::string middle = number.empty() ? std::string() : " (" + std::string(number) + ")";
    return folder / fitted_name(stem, middle, extension);
  };
  std::string error;
  for (int n = 0; n <= NUMBERED_NAMES + RANDOM_NAME_ATTEMPTS; ++n) {
    fs::path candidate = n == 0                ? numbered("")
                         : n <= NUMBERED_NAMES ? numbered(std::to_string(n))
                                               // every numbered name is taken: a random suffix rather
                                               // than the user's existing file
                                               : numbered(common::uuid_v4().substr(0, 8));
    switch (claim(candidate, mode, error)) {
      case Claim::Created:
        return candidate;
      case Claim::Taken:
        continue;
      case Claim::Failed:
        return common::fail(candidate.string() + ": " + error);
    }
  }
  return common::fail("no free name for " + std::string(name) + " in " + folder.string());
}

std::string document_name(const http::Headers& headers) {
  std::string name;
  if (std::optional<std::string_view> value = headers.text("content-disposition")) {
    name = clean_file_name(disposition_file_name(*value).value_or(""));
  }
  return name.empty() ? std::string(FALLBACK_DOCUMENT_NAME) : name;
}

bool on_download(const app::AppHandle& app, platform::DownloadEvent& event) {
  auto downloads = app->states().get<Downloads>();
  if (event.kind == platform::DownloadEvent::Kind::Requested) {
    std::string name;
    if (event.path) name = common::utf8_lossy(event.path->filename().string());
    if (name.empty()) name = FALLBACK_DOWNLOAD_NAME;
    auto destination = unique_path(download_folder(*app), name, 0644);
    if (!destination) return false;
    downloads->in_progress.with([&](auto& map) { map[event.url] = *destination; });
    event.path = *destination;
    return true;
  }

  std::optional<fs::path> remembered = downloads->in_progress.with([&](auto& map) -> std::optional<fs::path> {
    auto it = map.find(event.url);
    if (it == map.end()) return std::nullopt;
    fs::path path = std::move(it->second);
    map.erase(it);
    return path;
  });
  if (event.success) {
    std::optional<fs::path> shown = event.path ? event.path : remembered;
    if (shown) {
      std::error_code ec;
      fs::path absolute = fs::absolute(*shown, ec);
      (void)app->shell().reveal(ec ? *shown : absolute);
    }
  } else if (remembered) {
    // The name was reserved with an empty file; a failed download leaves nothing behind.
    std::error_code ec;
    if (fs::is_regular_file(*remembered, ec) && fs::file_size(*remembered, ec) == 0 && !ec)
      fs::remove(*remembered, ec);
  }
  return true;
}

void spawn_backend_download(const app::AppHandle& app, std::string url) {
  common::spawn_detached(app->executor(), download_backend_file(app, std::move(url)));
}

// Both parameters are taken by value because the detached task outlives the call that started it.
boost::asio::awaitable<void> download_backend_file(app::AppHandle app, std::string url) {
  auto server = app->states().try_get<server::Server>();
  if (!server) co_return;
  if (!boost::urls::parse_uri(url)) co_return;
  http::Request request{"GET", std::move(url), {}, {}};
  http::Answer answer = co_await server::route(app, std::move(server), std::move(request));
  // File work blocks, so it runs away from the coroutine's executor. Capturing by reference works
  // because this frame, which holds app and answer, stays suspended until the work is done.
  co_await common::run_blocking(app->runtime(), [&] { save_document(*app, answer); });
}

void save_document(app::App& app, const http::Answer& answer) {
  if (answer.status < 200 || answer.status > 299) return;
  std::string name = document_name(answer.headers);
  auto folder = app::made_documents_folder(app);
  if (!folder) return;
  auto path = unique_path(*folder, name, common::PRIVATE_FILE_MODE);
  if (!path) return;
  if (!common::write_private_file(*path, answer.body)) {
    std::error_code ec;
    fs::remove(*path, ec);
    return;
  }
  (void)open_with_system(app, *path);
}

common::Result<void> open_with_system(app::App& app, const fs::path& path) {
  std::error_code ec;
  // exists returns false both for a missing file and for a lookup that failed; ec decides which
  // message is given.
  if (!fs::exists(path, ec)) return common::fail(path.string() + ": " + (ec ? ec.message() : "no such file"));
  return app.shell().open_path(path);
}

}  // namespace windows
