/*
 * Gathers what the program needs at startup from the build's constants, the updater's settings and
 * a bundled PNG icon. build_startup_context puts it together and calls the other functions here.
 * An icon that is missing or does not decode leaves that field empty and startup goes on, while a
 * version that does not parse fails the whole result.
 */
#include "app/config.h"

#include <spng.h>

#include <memory>

#include "build_info.h"
#include "common/result.h"

namespace app {

// Without extern, a const object at namespace scope would be local to this source file.
extern const server::assets::Bundle ICON_FILES;

namespace {

// Icons larger than this are refused rather than decoded into a huge buffer.
constexpr uint32_t MAX_ICON_SIDE = 1024;

std::optional<platform::Icon> default_icon() {
  const server::assets::BundleEntry* entry = ICON_FILES.find("/128x128.png");
  if (entry == nullptr) return std::nullopt;
  std::optional<std::string> png = server::assets::decompress(*entry);
  if (!png) return std::nullopt;
  return decode_png_icon(*png);
}

}  // namespace

nlohmann::ordered_json updater_settings() {
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  settings["endpoints"] = nlohmann::ordered_json::array({build_info::update_url});
  settings["pubkey"] = build_info::update_pubkey;
  settings["requireSignedVersion"] = true;
  // The JSON library turns a list of pairs that start with a string into an object, here
  // {"installMode": "passive"}.
  settings["windows"] = nlohmann::ordered_json{{"installMode", "passive"}};
  return settings;
}

std::optional<platform::Icon> decode_png_icon(std::string_view png) {
  // The deleter frees the context on every early return below.
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  if (!ctx) return std::nullopt;
  // The two actions are for critical and ancillary chunks, so a bad checksum in either kind is an
  // error.
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  // The decoder reads from the caller's bytes without copying them, so png must stay alive until
  // the decode ends.
  if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return std::nullopt;
  spng_ihdr header{};
  if (spng_get_ihdr(ctx.get(), &header) != 0) return std::nullopt;
  // The sides are checked before the pixel buffer is allocated: at four bytes a pixel, 1024 by
  // 1024 is the most, 4 MiB.
  if (header.width == 0 || header.height == 0 || header.width > MAX_ICON_SIDE ||
      header.height > MAX_ICON_SIDE) {
    return std::nullopt;
  }
  size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) return std::nullopt;
  platform::Icon icon{header.width, header.height, std::vector<uint8_t>(size)};
  // The TRNS flag applies the PNG's transparency chunk, so colours marked transparent get their
  // alpha.
  if (spng_decode_image(ctx.get(), icon.rgba.data(), icon.rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) !=
      0) {
    return std::nullopt;
  }
  return icon;
}

common::Result<StartupContext> build_startup_context(const server::assets::Bundle& web_assets) {
  StartupContext context;
  ProgramSettings& settings = context.settings;
  settings.display_name = PRODUCT_NAME;
  settings.version = build_info::version;
  settings.app_id = build_info::app_id;
  settings.web_dist_dir = build_info::web_dist_dir;
  settings.installer_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                              "icons/icon.icns", "icons/icon.ico"};
  settings.plugin_settings = nlohmann::ordered_json::object();
  settings.plugin_settings["updater"] = updater_settings();

  context.default_icon = default_icon();

  std::optional<common::SemanticVersion> version = common::parse_semver(build_info::version);
  // The version is a constant of the build; one that does not parse is a broken build.
  if (!version) return common::fail("the built-in version is not a semantic version");
  context.product = ProductInfo{std::string(PRODUCT_NAME), std::move(*version), build_info::maker_name,
                                std::string(PRODUCT_DESCRIPTION), std::string(PACKAGE_NAME)};

  // Only the address is kept, so the bundle must outlive the context.
  context.web_assets = &web_assets;
  context.backend_url = build_info::backend_url;
  context.web_origin = build_info::web_origin;
  return context;
}

}  // namespace app
