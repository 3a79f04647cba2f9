#pragma once
// Random bytes, digests, hex, base64 and identifiers, on libsodium.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// Fills with bytes from the system's secure random source.
std::string random_bytes(size_t count);
std::array<uint8_t, 32> sha256(std::string_view data);
std::string hex_lower(std::string_view bytes);

enum class Base64 { Standard, StandardUnpadded, Url, UrlUnpadded };
std::string base64_encode(std::string_view bytes, Base64 variant);
// Strict: refuses characters outside the alphabet, wrong padding and non-zero spare bits.
std::optional<std::string> base64_decode(std::string_view text, Base64 variant);

// A random UUID version 4 in lower-case hyphenated text (36 characters).
std::string uuid_v4();

}  // namespace common
