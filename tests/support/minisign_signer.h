#pragma once
// Signs files as minisign does, with a key pair made when the test runs, so that no signing key is
// ever committed:
//
//   test::MinisignKey key;
//   settings.pubkey = key.public_key_text();               // what the program's settings hold
//   update.signature = key.sign(package, test::MinisignKey::trusted_comment("pkg", "1.8.0"));
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace test {

class MinisignKey {
 public:
  MinisignKey();

  // The base64 text of the public-key file.
  std::string public_key_text() const;
  // The base64 text of the signature file of `data`: prehashed (BLAKE2b-512, "ED") unless asked
  // for the legacy form ("Ed", over the data itself).
  std::string sign(std::string_view data, std::string_view trusted_comment, bool prehashed = true) const;

  // The trusted comment that the release signing writes: tab-separated fields.
  static std::string trusted_comment(std::string_view file, std::string_view version);
  // The same signature file with another trusted comment and the global signature left as it was.
  static std::string with_trusted_comment(std::string_view signature_text, std::string_view trusted_comment);

 private:
  std::array<uint8_t, 8> m_key_id{};
  std::array<uint8_t, 32> m_public{};
  std::array<uint8_t, 64> m_secret{};
};

}  // namespace test
