#pragma once
// A table of Brotli-compressed files made at build time (tools/asset_bundle), keyed by a path that
// begins with "/", with an exact lookup through a perfect hash: one hash of the key, one probe and
// one comparison, whatever the number of files.
//
// This header is also compiled into the generator, which must pick the same slots: keep it free of
// anything but the standard library.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace server::assets {

struct BundleEntry {
  std::string_view path;
  std::string_view brotli;  // the file's bytes, compressed
  size_t size = 0;          // the file's size once decompressed
};

// The displacement of one hash bucket: the slot of a key is (f1 + d1 * f2 + d2) mod the slot count.
struct Displacement {
  uint32_t d1 = 0;
  uint32_t d2 = 0;
};

struct KeyHash {
  uint32_t bucket;  // g
  uint32_t f1;
  uint32_t f2;
};

constexpr uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

constexpr KeyHash hash_key(uint64_t seed, std::string_view key) {
  uint64_t h = 0xcbf29ce484222325ull ^ mix64(seed);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  uint64_t a = mix64(h);
  uint64_t b = mix64(a ^ 0x9e3779b97f4a7c15ull);
  return KeyHash{static_cast<uint32_t>(b >> 32), static_cast<uint32_t>(a), static_cast<uint32_t>(b)};
}

constexpr size_t slot_of(const KeyHash& hash, Displacement d, size_t slots) {
  return static_cast<size_t>((uint64_t{hash.f1} + uint64_t{d.d1} * hash.f2 + d.d2) % slots);
}

// Keys per hash bucket; the generator searches a displacement for each bucket.
inline constexpr size_t KEYS_PER_BUCKET = 4;

struct Bundle {
  uint64_t seed = 0;
  std::span<const Displacement> displacements;
  std::span<const BundleEntry> entries;  // in slot order

  // The entry whose path is exactly `path` (case-sensitive), or null.
  constexpr const BundleEntry* find(std::string_view path) const {
    if (entries.empty() || displacements.empty()) return nullptr;
    KeyHash hash = hash_key(seed, path);
    const BundleEntry& entry =
        entries[slot_of(hash, displacements[hash.bucket % displacements.size()], entries.size())];
    return entry.path == path ? &entry : nullptr;
  }
};

// The decompressed bytes of an entry; none when they do not decompress to the recorded size.
std::optional<std::string> decompress(const BundleEntry& entry);

}  // namespace server::assets
