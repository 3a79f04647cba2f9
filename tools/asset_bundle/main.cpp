// ventaro-asset-bundle OUTPUT SYMBOL [KEY FILE]...
//
// Build-time generator of an embedded file table: compresses each FILE with Brotli and writes a C++
// source that defines `const server::assets::Bundle SYMBOL` (SYMBOL may be qualified, such as
// server::assets::WEB_CLIENT_BUNDLE), whose perfect-hash index finds each KEY exactly.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "server/asset_bundle.h"

namespace {

using server::assets::Displacement;
using server::assets::KeyHash;

struct File {
  std::string key;
  std::string compressed;
  size_t size = 0;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "ventaro-asset-bundle: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string compress(const std::string& data, const std::string& path) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  size_t size = out.size();
  if (out.empty() || !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                            data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                                            reinterpret_cast<uint8_t*>(out.data()))) {
    die("cannot compress " + path);
  }
  out.resize(size);
  return out;
}

struct Index {
  uint64_t seed = 0;
  std::vector<Displacement> displacements;
  std::vector<size_t> slot_to_file;
};

// Hash and displace: the largest buckets are placed first, each at the first displacement whose
// slots are all free. A seed for which some bucket finds none is dropped for the next one.
std::optional<Index> try_seed(const std::vector<File>& files, uint64_t seed) {
  const size_t n = files.size();
  const size_t bucket_count = (n + server::assets::KEYS_PER_BUCKET - 1) / server::assets::KEYS_PER_BUCKET;
  std::vector<KeyHash> hashes;
  std::vector<std::vector<size_t>> buckets(bucket_count);
  for (size_t i = 0; i < n; ++i) {
    hashes.push_back(server::assets::hash_key(seed, files[i].key));
    buckets[hashes.back().bucket % bucket_count].push_back(i);
  }
  std::vector<size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });

  Index index{seed, std::vector<Displacement>(bucket_count), std::vector<size_t>(n, n)};
  std::vector<size_t> slots;
  for (size_t bucket : order) {
    if (buckets[bucket].empty()) break;
    bool placed = false;
    for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        slots.clear();
        for (size_t file : buckets[bucket]) {
          size_t slot = server::assets::slot_of(hashes[file], {d1, d2}, n);
          if (index.slot_to_file[slot] != n || std::find(slots.begin(), slots.end(), slot) != slots.end())
            break;
          slots.push_back(slot);
        }
        if (slots.size() != buckets[bucket].size()) continue;
        for (size_t k = 0; k < slots.size(); ++k) index.slot_to_file[slots[k]] = buckets[bucket][k];
        index.displacements[bucket] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return index;
}

Index build_index(const std::vector<File>& files) {
  constexpr uint64_t MAX_SEEDS = 10000;
  for (uint64_t seed = 1; seed <= MAX_SEEDS; ++seed) {
    if (auto index = try_seed(files, seed)) return *index;
  }
  die("no perfect hash found for the files");
}

// Octal escapes always take three digits, so a digit that follows one cannot join it.
void write_escaped(std::ostream& out, std::string_view bytes) {
  out << '"';
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out << escaped;
    }
  }
  out << '"';
}

// Long data as adjacent literals, one short line each.
void write_literal(std::ostream& out, std::string_view bytes) {
  constexpr size_t PER_LINE = 96;
  if (bytes.empty()) out << "\"\"";
  for (size_t start = 0; start < bytes.size(); start += PER_LINE) {
    out << "\n    ";
    write_escaped(out, bytes.substr(start, PER_LINE));
  }
}

std::string cpp_string(std::string_view text) {
  std::ostringstream out;
  write_escaped(out, text);
  return out.str();
}

std::string generate(const std::string& symbol, const std::vector<File>& files, const Index& index) {
  std::string ns, name = symbol;
  if (auto colons = symbol.rfind("::"); colons != std::string::npos) {
    ns = symbol.substr(0, colons);
    name = symbol.substr(colons + 2);
  }
  std::ostringstream out;
  out << "// Generated by tools/asset_bundle; do not edit.\n#include \"server/asset_bundle.h\"\n\n";
  if (!ns.empty()) out << "namespace " << ns << " {\n\n";
  out << "namespace {\n\n";
  for (size_t slot = 0; slot < files.size(); ++slot) {
    const File& file = files[index.slot_to_file[slot]];
    out << "// " << file.key << "\nconstexpr char file_" << slot << "[] =";
    write_literal(out, file.compressed);
    out << ";\n\n";
  }
  out << "constexpr ::server::assets::BundleEntry entries[] = {\n";
  for (size_t slot = 0; slot < files.size(); ++slot) {
    const File& file = files[index.slot_to_file[slot]];
    out << "    {std::string_view(" << cpp_string(file.key) << "), std::string_view(file_" << slot << ", "
        << file.compressed.size() << "), " << file.size << "},\n";
  }
  if (files.empty()) out << "    {},\n";
  out << "};\n\nconstexpr ::server::assets::Displacement displacements[] = {\n";
  for (const Displacement& d : index.displacements) out << "    {" << d.d1 << ", " << d.d2 << "},\n";
  if (index.displacements.empty()) out << "    {},\n";
  out << "};\n\n}  // namespace\n\n";
  out << "extern const ::server::assets::Bundle " << name << ";\n";
  out << "const ::server::assets::Bundle " << name << "{" << index.seed << "ull, ";
  if (files.empty()) {
    out << "{}, {}};\n";
  } else {
    out << "displacements, entries};\n";
  }
  if (!ns.empty()) out << "\n}  // namespace " << ns << "\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (argc - 3) % 2 != 0) die("usage: ventaro-asset-bundle OUTPUT SYMBOL [KEY FILE]...");
  const std::string output = argv[1];
  const std::string symbol = argv[2];

  std::vector<File> files;
  for (int i = 3; i < argc; i += 2) {
    std::string key = argv[i];
    if (key.empty() || key.front() != '/') die("a key must begin with \"/\": " + key);
    std::string data = read_file(argv[i + 1]);
    files.push_back({std::move(key), compress(data, argv[i + 1]), data.size()});
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  for (size_t i = 1; i < files.size(); ++i) {
    if (files[i].key == files[i - 1].key) die("the key " + files[i].key + " is given twice");
  }

  Index index = files.empty() ? Index{} : build_index(files);
  std::string text = generate(symbol, files, index);

  // Written beside and renamed, so an interrupted build never leaves half a table.
  std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) die("cannot write " + temporary);
  }
  std::error_code ec;
  std::filesystem::rename(temporary, output, ec);
  if (ec) die("cannot write " + output + ": " + ec.message());
  return 0;
}
