/*
 * Turns embedded, brotli-compressed table entries back into plain files and picks the content type
 * each is served with. A lookup scans for the exact path and decompresses that entry whole on
 * every call. A damaged, truncated or overlong stream gives nothing rather than partial bytes.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <memory>

namespace vexo {

std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  // The unique_ptr's deleter releases the decoder on every return path.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::string plain;
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  for (;;) {
    char buffer[64 * 1024];
    std::uint8_t* next_out = reinterpret_cast<std::uint8_t*>(buffer);
    std::size_t available_out = sizeof buffer;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Each round appends what the decoder wrote into the 64 KiB buffer, so a 300000-byte file
    // takes at least five rounds.
    plain.append(buffer, sizeof buffer - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the stored data is not what was compressed.
        if (available_in != 0) return std::nullopt;
        return plain;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the whole stream was given: it is truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::optional<std::string> lookup_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  for (const auto& asset : table) {
    if (asset.path == path) return brotli_decompress(asset.compressed);
  }
  return std::nullopt;
}

std::string_view asset_content_type(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr Type types[] = {
      {".html", "text/html"},        {".js", "text/javascript"},      {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"},   {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".ico", "image/x-icon"},        {".woff2", "font/woff2"},
      {".woff", "font/woff"},        {".txt", "text/plain"},          {".webp", "image/webp"},
  };
  // Suffixes are compared case-sensitively in table order, so "/INDEX.HTML" or an unknown
  // extension falls through to the generic type.
  for (const auto& type : types) {
    if (path.ends_with(type.extension)) return type.content_type;
  }
  return "application/octet-stream";
}

}  // namespace vexo
