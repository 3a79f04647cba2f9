/*
 * Unpacks a bundle entry with one Brotli call into a buffer of the recorded size.
 */
#include "server/asset_bundle.h"

#include <brotli/decode.h>

namespace server::assets {

std::optional<std::string> decompress(const BundleEntry& entry) {
  std::string out(entry.size, '\0');
  size_t size = out.size();
  BrotliDecoderResult result =
      BrotliDecoderDecompress(entry.brotli.size(), reinterpret_cast<const uint8_t*>(entry.brotli.data()),
                              &size, reinterpret_cast<uint8_t*>(out.data()));
  // The call replaces the capacity in size with the bytes written, so shorter output is refused
  // too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.size) return std::nullopt;
  return out;
}

}  // namespace server::assets
