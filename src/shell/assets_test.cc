/*
 * Tests the embedded asset table and its lookup. The tool's fixture table must hold the testdata
 * files under their exact paths and give them back byte for byte. Any other spelling of a path
 * must miss, and broken streams must give nothing. Output larger than one decoder buffer must come
 * back whole, and content types must follow the extension.
 */
#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vexo {

// Made at build time from testdata/assets by the same tool that embeds the interface.
std::span<const EmbeddedAsset> fixture_assets();

namespace {

std::string fixture_file(const std::string& relative) {
  // A missing fixture file reads as empty text, so its size and content checks fail and report it.
  std::ifstream in(std::string(VEXO_SHELL_TESTDATA) + "/assets" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(EmbeddedAssets, TheToolStoresEveryFileUnderItsExactPathCompressed) {
  const auto table = fixture_assets();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].path, "/assets/App-Hash.js");
  EXPECT_EQ(table[1].path, "/index.html");
  for (const auto& asset : table) {
    const std::string plain = fixture_file(std::string(asset.path));
    EXPECT_EQ(asset.plain_size, plain.size());
    // Shows that the stored bytes are not simply the plain file.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(asset.compressed.data()), asset.compressed.size()), plain);
    EXPECT_EQ(lookup_asset(table, asset.path), plain);
  }
}

TEST(EmbeddedAssets, OnlyTheExactPathIsFound) {
  const auto table = fixture_assets();
  for (const char* path : {"/Index.html", "/INDEX.HTML", "index.html", "/assets/app-hash.js", "/index.html/",
                           "//index.html", "/", "", "/missing.js"}) {
    EXPECT_EQ(lookup_asset(table, path), std::nullopt) << path;
  }
}

TEST(EmbeddedAssets, DataThatDoesNotDecompressGivesNothing) {
  const auto good = fixture_assets()[1].compressed;
  // Each entry takes a different failure branch of the decoder loop. Dropping the last byte leaves
  // the decoder asking for more input, and the extra zero byte stays unread after a finished
  // stream. The six bytes are not a valid stream, and empty data asks for input at once.
  const std::vector<unsigned char> truncated(good.begin(), good.end() - 1);
  std::vector<unsigned char> trailing(good.begin(), good.end());
  trailing.push_back(0);
  const std::vector<unsigned char> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  const EmbeddedAsset table[] = {
      {"/truncated", truncated, 0},
      {"/trailing", trailing, 0},
      {"/garbage", garbage, 0},
      {"/empty", {}, 0},
  };
  for (const auto& asset : table) EXPECT_EQ(lookup_asset(table, asset.path), std::nullopt) << asset.path;
}

TEST(EmbeddedAssets, LargeFilesComeBackWhole) {
  // Bigger than the decoder's buffer, so the output is gathered over several rounds.
  std::string plain;
  // Grows the text past 300000 bytes, several times the decoder's 64 KiB buffer.
  for (int i = 0; plain.size() < 300000; ++i) plain += std::to_string(i * 7919) + ",";
  std::vector<unsigned char> compressed(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t size = compressed.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size, compressed.data()));
  // BrotliEncoderCompress sets `size` to the bytes it wrote, so the vector is cut from the
  // worst-case bound to the real stream. Spare trailing bytes would make the lookup fail.
  compressed.resize(size);
  const EmbeddedAsset table[] = {{"/big.js", compressed, plain.size()}};
  const auto found = lookup_asset(table, "/big.js");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, plain);
}

TEST(AssetContentType, FollowsTheExtension) {
  EXPECT_EQ(asset_content_type("/index.html"), "text/html");
  EXPECT_EQ(asset_content_type("/assets/index-5T5KIBXW.js"), "text/javascript");
  EXPECT_EQ(asset_content_type("/assets/index-C-UrCT5Y.css"), "text/css");
  EXPECT_EQ(asset_content_type("/assets/archivo-var-latin-DXrUVZxZ.woff2"), "font/woff2");
  EXPECT_EQ(asset_content_type("/assets/data.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace vexo
