/*
 * Turns the base64 text of minisign key and signature files into fixed-size values and checks a
 * package against them. Both parsers undo two layers of base64, first the whole file and then
 * single lines, and insist on exact line counts and sizes. verify must succeed before the result
 * of signed_version means anything, because the trusted comment is unproven until its global
 * signature has been checked.
 */
#include "app/updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "common/crypto.h"

namespace updater::minisign {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// The lines of a small text file, a final line feed and carriage returns before line feeds allowed.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into text, which has to outlive them. "a\nb\n" gives two lines, "a\n\n" gives
  // "a" and an empty one, and empty text gives none.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Copies exactly N bytes with no length check of its own; the callers compare the decoded size
// first.
template <size_t N>
void copy_into(std::array<uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

}  // namespace

common::Result<PublicKey> parse_public_key(std::string_view base64_text) {
  static const std::string refused = "the update key is not a minisign public key";
  std::optional<std::string> file = common::base64_decode(base64_text, common::Base64::Standard);
  if (!file) return common::fail(refused);
  std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX)) return common::fail(refused);
  std::optional<std::string> key = common::base64_decode(lines[1], common::Base64::Standard);
  // The decoded line has to be 42 bytes: the two-byte tag, the key id at offset 2 and the key at
  // offset 10.
  if (!key || key->size() != 2 + 8 + 32 || !key->starts_with("Ed")) return common::fail(refused);
  PublicKey parsed;
  copy_into(parsed.key_id, std::string_view(*key).substr(2, 8));
  copy_into(parsed.key, std::string_view(*key).substr(10, 32));
  return parsed;
}

common::Result<Signature> parse_signature(std::string_view base64_text) {
  static const std::string refused = "the signature is not a minisign signature";
  std::optional<std::string> file = common::base64_decode(base64_text, common::Base64::Standard);
  if (!file) return common::fail(refused);
  std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX)) {
    return common::fail(refused);
  }
  std::optional<std::string> signature = common::base64_decode(lines[1], common::Base64::Standard);
  std::optional<std::string> global = common::base64_decode(lines[3], common::Base64::Standard);
  if (!signature || signature->size() != 2 + 8 + 64 || !global || global->size() != 64) {
    return common::fail(refused);
  }
  // Packages are signed in the prehashed form; the legacy form ("Ed", over the file itself) is
  // refused so that there is one form to check.
  if (!signature->starts_with("ED")) {
    return common::fail("the signature uses another algorithm than prehashed Ed25519");
  }
  Signature parsed;
  copy_into(parsed.key_id, std::string_view(*signature).substr(2, 8));
  copy_into(parsed.signature, std::string_view(*signature).substr(10, 64));
  // Copied into a string of its own, because lines holds views into the local file buffer.
  parsed.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  copy_into(parsed.global_signature, *global);
  return parsed;
}

common::Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  // sodium_init may be called repeatedly: it returns 1 when the library is already set up, and
  // only a negative result is a failure.
  if (sodium_init() < 0) return common::fail("the signature cannot be checked: libsodium did not start");
  if (key.key_id != signature.key_id) return common::fail("the package was signed with another key");

  // The full 64 bytes, hashed without a key, as the prehashed form requires. BLAKE2b mixes the
  // output length into the hash, so a shorter digest would not be a prefix of this one.
  std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                     data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) !=
      0) {
    return common::fail("the signature does not match the package");
  }

  // The global signature covers the 64 raw signature bytes followed by the comment text without
  // its prefix, so a comment of 40 characters gives 104 bytes.
  std::string covered(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  covered += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                                  key.key.data()) != 0) {
    return common::fail("the trusted comment does not match its signature");
  }
  return {};
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view FIELD = "version:";
  std::optional<std::string> version;
  size_t at = 0;
  while (at < trusted_comment.size()) {
    // In "file:a\tversion:1.8.0" the first token ends at 6 and the search goes on at 7; the second
    // has no separator after it, so it runs to the end and yields "1.8.0".
    size_t end = trusted_comment.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = trusted_comment.size();
    std::string_view token = trusted_comment.substr(at, end - at);
    if (token.starts_with(FIELD)) {
      std::string named(token.substr(FIELD.size()));
      if (version && *version != named) return std::nullopt;
      version = std::move(named);
    }
    at = end + 1;
  }
  return version;
}

}  // namespace updater::minisign
