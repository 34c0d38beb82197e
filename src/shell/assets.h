#pragma once
// The web interface's files as the program carries them: a table made at build time of request
// paths and brotli-compressed bytes. A lookup decompresses the file whole on every request, so
// the program never holds a second, plain copy of the interface.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexo {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/...": exact, case and leading "/" included
  std::span<const unsigned char> compressed;
  std::size_t plain_size = 0;  // for information only; the lookup does not trust it
};

// The interface built into the program (web/dist at build time).
std::span<const EmbeddedAsset> embedded_assets();
// The application icons built into the program ("/32x32.png", ...).
std::span<const EmbeddedAsset> embedded_icons();
// The SHA-256 source expression ("'sha256-…'") of each script of `embedded_assets`, computed at
// build time: the index script, then the English and the Spanish catalog.
std::span<const std::string_view> embedded_script_sources();

// The plain file at exactly `path`; nothing for a path that is not in the table or whose data
// does not decompress.
std::optional<std::string> lookup_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// Brotli-decompresses a whole stream; nothing when it is damaged, truncated or followed by more
// bytes.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed);

// The content type the page's files are served with, chosen by the path's extension.
std::string_view asset_content_type(std::string_view path);

}  // namespace vexo
