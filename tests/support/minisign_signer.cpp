/*
 * Builds minisign key and signature texts with libsodium, from a key pair and a random key id made
 * for each object. Both binary records start with a two-letter algorithm mark and the key id,
 * which ties a signature to its key. The finished file, whose lines already hold base64, is
 * encoded once more as a whole, so with_trusted_comment has to undo that outer layer before it can
 * edit a line.
 */
#include "support/minisign_signer.h"

#include <sodium.h>

#include <stdexcept>

#include "common/crypto.h"

namespace test {

namespace {

std::string bytes_of(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::string encode(std::string_view bytes) {
  return common::base64_encode(bytes, common::Base64::Standard);
}

}  // namespace

MinisignKey::MinisignKey() {
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure and a test may make several keys.
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  crypto_sign_keypair(m_public.data(), m_secret.data());
  randombytes_buf(m_key_id.data(), m_key_id.size());
}

std::string MinisignKey::public_key_text() const {
  // 2 + 8 + 32 = 42 bytes: mark, key id, public key.
  std::string key =
      "Ed" + bytes_of(m_key_id.data(), m_key_id.size()) + bytes_of(m_public.data(), m_public.size());
  std::string file = "untrusted comment: minisign public key " +
                     common::hex_lower(bytes_of(m_key_id.data(), m_key_id.size())) + "\n" + encode(key) +
                     "\n";
  return encode(file);
}

std::string MinisignKey::sign(std::string_view data, std::string_view trusted_comment, bool prehashed) const {
  std::string signed_bytes;
  if (prehashed) {
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    signed_bytes = bytes_of(digest.data(), digest.size());
  } else {
    signed_bytes = std::string(data);
  }
  std::array<uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                       signed_bytes.size(), m_secret.data());
  // The global signature covers the 64 raw signature bytes and then the comment's text, without
  // its "trusted comment: " label or the newline. A change to either part makes it fail to verify.
  std::string covered = bytes_of(signature.data(), signature.size()) + std::string(trusted_comment);
  std::array<uint8_t, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(covered.data()),
                       covered.size(), m_secret.data());

  // The mark differs only in the case of its second letter and must match the branch taken above.
  // The record is 2 + 8 + 64 = 74 bytes.
  std::string line = std::string(prehashed ? "ED" : "Ed") + bytes_of(m_key_id.data(), m_key_id.size()) +
                     bytes_of(signature.data(), signature.size());
  std::string file = "untrusted comment: signature from minisign secret key\n" + encode(line) + "\n" +
                     "trusted comment: " + std::string(trusted_comment) + "\n" +
                     encode(bytes_of(global.data(), global.size())) + "\n";
  return encode(file);
}

std::string MinisignKey::trusted_comment(std::string_view file, std::string_view version) {
  return "timestamp:1769850307\tfile:" + std::string(file) + "\tversion:" + std::string(version);
}

std::string MinisignKey::with_trusted_comment(std::string_view signature_text,
                                              std::string_view trusted_comment) {
  std::optional<std::string> file = common::base64_decode(signature_text, common::Base64::Standard);
  if (!file) throw std::runtime_error("not a signature text");
  // The search starts at the first newline because "untrusted comment: " on the first line also
  // contains "trusted comment: ".
  size_t start = file->find("trusted comment: ", file->find('\n'));
  // The rest is kept from this newline on, so the old global signature follows the new comment.
  size_t end = file->find('\n', start);
  std::string changed =
      file->substr(0, start) + "trusted comment: " + std::string(trusted_comment) + file->substr(end);
  return encode(changed);
}

}  // namespace test
