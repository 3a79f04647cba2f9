#include "app/windows/icon.h"

#include <spng.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace windows {

namespace fs = std::filesystem;

namespace {

// Icons are small; anything larger is not an icon.
constexpr uint32_t max_icon_side = 1024;
constexpr uintmax_t max_icon_file = 4u << 20;

fs::path icon_file() {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return program.parent_path() / "icons" / "128x128.png";
}

}  // namespace

std::optional<platform::Icon> load_png_icon(const fs::path& file) {
  std::error_code ec;
  uintmax_t size = fs::file_size(file, ec);
  if (ec || size == 0 || size > max_icon_file) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != size) return std::nullopt;

  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return std::nullopt;
  spng_set_image_limits(ctx.get(), max_icon_side, max_icon_side);
  if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0) return std::nullopt;
  spng_ihdr header{};
  if (spng_get_ihdr(ctx.get(), &header) != 0) return std::nullopt;
  size_t out_size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &out_size) != 0) return std::nullopt;
  platform::Icon icon;
  icon.width = header.width;
  icon.height = header.height;
  icon.rgba.resize(out_size);
  if (spng_decode_image(ctx.get(), icon.rgba.data(), out_size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) {
    return std::nullopt;
  }
  return icon;
}

const std::optional<platform::Icon>& app_icon() {
  static const std::optional<platform::Icon> icon = load_png_icon(icon_file());
  return icon;
}

void apply_app_icon(const app::AppHandle& app, const std::string& label) {
  if (!app->host().has_window(label)) return;
  std::shared_ptr<platform::WindowHost> host = app->services().host;
  host->run_on_main([host, label] { set_window_icons(*host, label); });
}

void set_window_icons(platform::WindowHost& host, const std::string& label) {
  const std::optional<platform::Icon>& icon = app_icon();
  if (!icon) return;
  (void)host.set_icon(label, *icon);
}

}  // namespace windows
