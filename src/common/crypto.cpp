/*
 * Wraps libsodium for random bytes, SHA-256 and base64, and builds hex and UUID text beside it.
 * Functions that call libsodium go through ensure_sodium first, so callers need no set-up step.
 * uuid_v4 feeds random_bytes into hex_lower. Binary data travels in std::string and may hold NUL
 * bytes.
 */
#include "common/crypto.h"

#include <sodium.h>

#include "common/result.h"

namespace common {

namespace {

// The static local runs sodium_init once, even when several threads arrive together. A return of 1
// means the library was already initialised, hence >= 0 and not == 0.
void ensure_sodium() {
  static const bool ready = [] { return sodium_init() >= 0; }();
  if (!ready) fatal("libsodium could not be initialised");
}

int sodium_variant(Base64 variant) {
  switch (variant) {
    case Base64::Standard:
      return sodium_base64_VARIANT_ORIGINAL;
    case Base64::StandardUnpadded:
      return sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    case Base64::Url:
      return sodium_base64_VARIANT_URLSAFE;
    case Base64::UrlUnpadded:
      return sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  }
  return sodium_base64_VARIANT_ORIGINAL;
}

}  // namespace

std::string random_bytes(size_t count) {
  ensure_sodium();
  std::string out(count, '\0');
  randombytes_buf(out.data(), out.size());
  return out;
}

std::array<uint8_t, 32> sha256(std::string_view data) {
  ensure_sodium();
  std::array<uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return digest;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(DIGITS[c >> 4]);
    out.push_back(DIGITS[c & 0xf]);
  }
  return out;
}

std::string base64_encode(std::string_view bytes, Base64 variant) {
  ensure_sodium();
  int v = sodium_variant(variant);
  // The length counts the terminating NUL: 3 bytes encode to 4 characters, so the buffer is 5 long
  // until the resize below.
  std::string out(sodium_base64_encoded_len(bytes.size(), v), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), v);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64 variant) {
  ensure_sodium();
  // Always enough room: 7 unpadded characters hold 5 bytes and get 7 / 4 * 3 + 3 = 6. The real
  // length is set after decoding.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                             text.size(), nullptr, &length, &end, sodium_variant(variant));
  // Without an end pointer check, libsodium would accept a valid prefix followed by garbage.
  if (rc != 0 || end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

std::string uuid_v4() {
  std::string b = random_bytes(16);
  // Byte 6 gets 4, the version, as its high hex digit. Byte 8 gets 10 as its top two bits, so 0xff
  // becomes 0xbf.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  std::string hex = hex_lower(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace common
