#pragma once
// Minisign keys and signatures, verified with libsodium. A package is signed with Ed25519 over its
// BLAKE2b-512 digest (the prehashed form), and a second, global signature covers the first one and
// the trusted comment, so that the comment (which names the signed version) cannot be changed.
//
// Both travel as the base64 text of the files that minisign writes:
//   public key: "untrusted comment: ...\n" + base64("Ed" + key id (8 bytes) + key (32 bytes)) + "\n"
//   signature:  "untrusted comment: ...\n" + base64("ED" + key id + signature (64 bytes)) + "\n"
//               "trusted comment: ...\n" + base64(global signature (64 bytes)) + "\n"
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace updater::minisign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

common::Result<PublicKey> parse_public_key(std::string_view base64_text);
// Only the prehashed algorithm ("ED") is accepted.
common::Result<Signature> parse_signature(std::string_view base64_text);

// The key id, both signatures and their order of checks: the key, the data, the trusted comment.
common::Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data);

// The version that a trusted comment names: its field "version:" (fields are separated by tabs or
// spaces, as in "timestamp:1769850307\tfile:ventaro-1.8.0-installer\tversion:1.8.0"). None when it
// names none, or names two different ones.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace updater::minisign
