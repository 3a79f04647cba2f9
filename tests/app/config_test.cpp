// The built-in configuration: the fixed values, the updater settings as the updater reads them,
// the update key's form and the window icon.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/config.h"
#include "build_info.h"
#include "common/crypto.h"
#include "server/assets.h"

namespace {

app::StartupContext context() {
  auto built = app::build_startup_context(server::assets::WEB_CLIENT_BUNDLE);
  if (!built) throw std::runtime_error(built.error().message);
  return std::move(*built);
}

TEST(StartupContext, HoldsTheProductsOwnValues) {
  app::StartupContext c = context();
  EXPECT_EQ(c.settings.display_name, "Ventaro");
  EXPECT_EQ(c.settings.app_id, build_info::app_id);
  EXPECT_EQ(c.product.name, "Ventaro");
  EXPECT_EQ(c.product.authors, build_info::maker_name);
  EXPECT_EQ(c.product.description, "Ventaro for Windows, macOS and Linux");
  EXPECT_EQ(c.product.package_name, "ventaro-desktop");
  EXPECT_EQ(c.web_assets, &server::assets::WEB_CLIENT_BUNDLE);
}

TEST(StartupContext, TheVersionIsTheSameEverywhere) {
  app::StartupContext c = context();
  EXPECT_EQ(c.settings.version, build_info::version);
  EXPECT_EQ(c.product.version.text(), build_info::version);
  EXPECT_TRUE(c.product.version.pre_release.empty());
  EXPECT_EQ(std::string(build_info::user_agent), std::string("VentaroDesktop/") + build_info::version);
}

TEST(StartupContext, UpdaterSettingsKeepTheirKeysInOrder) {
  app::StartupContext c = context();
  nlohmann::ordered_json expected = nlohmann::ordered_json::parse(
      std::string(R"({"updater":{"endpoints":[")") + build_info::update_url + R"("],"pubkey":")" +
      build_info::update_pubkey + R"(","requireSignedVersion":true,"windows":{"installMode":"passive"}}})");
  // Comparing the dumped texts makes key order count, while parsing the expected text first
  // removes any difference in spacing.
  EXPECT_EQ(c.settings.plugin_settings.dump(), expected.dump());
}

// The updater reads the key as the base64 text of a minisign public-key file: a comment line and
// a line with the signature algorithm, the key id and the Ed25519 key.
TEST(StartupContext, UpdateKeyIsAMinisignPublicKeyFile) {
  std::string text = build_info::update_pubkey;
  if (text.empty()) GTEST_SKIP() << "this build has no update key";
  ASSERT_EQ(text.size(), 152u);
  auto file = common::base64_decode(text, common::Base64::Standard);
  ASSERT_TRUE(file.has_value());
  size_t newline = file->find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(file->starts_with("untrusted comment: "));
  std::string key_line = file->substr(newline + 1);
  if (key_line.ends_with('\n')) key_line.pop_back();
  auto key = common::base64_decode(key_line, common::Base64::Standard);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), 2u + 8u + 32u);
  EXPECT_TRUE(key->starts_with("Ed"));
}

TEST(StartupContext, InstallerIconsExistInTheTree) {
  app::StartupContext c = context();
  for (const std::string& icon : c.settings.installer_icons) {
    // Icon paths are relative to the source tree, so the test does not depend on the working
    // directory.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(VENTARO_SOURCE_DIR) / icon)) << icon;
  }
}

TEST(StartupContext, DefaultIconIsTheLogoInRgba) {
  app::StartupContext c = context();
  ASSERT_TRUE(c.default_icon.has_value());
  const platform::Icon& icon = *c.default_icon;
  ASSERT_EQ(icon.width, 128u);
  ASSERT_EQ(icon.height, 128u);
  // Stops the test on a short buffer, because the pixel reader below does no bounds check.
  ASSERT_EQ(icon.rgba.size(), 128u * 128u * 4u);
  auto pixel = [&](uint32_t x, uint32_t y) {
    // Rows follow one another with four bytes per pixel: (64, 64) starts at (64 * 128 + 64) * 4 =
    // 33024.
    const uint8_t* p = &icon.rgba[(size_t{y} * icon.width + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(0, 0)[3], 0) << "the corner outside the rounded square is transparent";
  std::array<int, 4> inside = pixel(64, 64);  // between the arms of the V
  // The colour channels may differ by 2 to allow for rounding, so 0x8e (142) accepts 140 to 144;
  // alpha must match exactly.
  EXPECT_NEAR(inside[0], 0x8e, 2);
  EXPECT_NEAR(inside[1], 0x51, 2);
  EXPECT_NEAR(inside[2], 0xff, 2);
  EXPECT_EQ(inside[3], 255);
}

TEST(DecodePngIcon, RefusesWhatIsNotAWholePng) {
  std::ifstream in(std::filesystem::path(VENTARO_SOURCE_DIR) / "icons/32x32.png", std::ios::binary);
  std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The intact file must decode first, or the refusals below would prove nothing.
  ASSERT_TRUE(app::decode_png_icon(png).has_value());
  std::string corrupted = png;
  // XOR with a nonzero value always changes the byte. The length stays the same, so the damage
  // shows only in the content.
  corrupted[corrupted.size() / 2] ^= 0x55;
  // The 8-byte cut leaves just the PNG signature. The 40-byte cut holds the signature, the 25-byte
  // header chunk and 7 bytes of what follows.
  for (const std::string& bad : {std::string(), std::string("not a png"), png.substr(0, 8), png.substr(0, 40),
                                 png.substr(0, png.size() / 2), corrupted}) {
    SCOPED_TRACE(bad.size());
    EXPECT_FALSE(app::decode_png_icon(bad).has_value());
  }
}

}  // namespace
