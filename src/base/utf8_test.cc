#include "base/utf8.h"

#include <gtest/gtest.h>

namespace vexo {
namespace {

TEST(DecodeUtf8, ReadsOneCharacterOrTheIllFormedSubpart) {
  struct Case {
    std::string_view text;
    std::size_t length;
    char32_t code_point;
    std::size_t extent;
  };
  const Case cases[] = {
      {"A", 1, U'A', 1},
      {"\xC2\xB7", 2, 0xB7, 2},
      {"\xE2\x82\xAC", 3, 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 4, 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, 4},
      {"\x80", 0, 0, 1},          // a continuation byte on its own
      {"\xC0\xAF", 0, 0, 1},      // overlong: the lead byte can never start a character
      {"\xE0\x80\x80", 0, 0, 1},  // overlong three-byte form
      {"\xED\xA0\x80", 0, 0, 1},  // a surrogate
      {"\xF4\x90\x80\x80", 0, 0, 1},  // past U+10FFFF
      {"\xF5\x80", 0, 0, 1},
      {"\xE2\x82" "A", 0, 0, 2},  // cut short by another character
      {"\xF0\x9F\x98", 0, 0, 3},  // cut short by the end
  };
  for (const auto& test : cases) {
    Utf8Character character = decode_utf8(test.text, 0);
    EXPECT_EQ(character.length, test.length) << test.text;
    EXPECT_EQ(character.code_point, test.code_point) << test.text;
    EXPECT_EQ(character.extent, test.extent) << test.text;
  }
}

TEST(IsValidUtf8, AcceptsOnlyStrictUtf8) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain·text €😀"));
  EXPECT_FALSE(is_valid_utf8("a\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
  EXPECT_FALSE(is_valid_utf8("ok\xE2\x82"));
}

TEST(AppendUtf8, EncodesEachLength) {
  std::string out;
  for (char32_t code_point : {U'A', char32_t{0xB7}, char32_t{0x20AC}, char32_t{0x1F600}}) {
    append_utf8(out, code_point);
  }
  EXPECT_EQ(out, "A\xC2\xB7\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(ReplaceInvalidUtf8, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string_view text;
    std::string_view repaired;
  };
  const Case cases[] = {
      {"plain·text", "plain·text"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"a\xff" "b\xe2\x82" "c", "a\uFFFD" "b\uFFFD" "c"},
      // A sequence cut short counts once; the byte that broke it is read on its own.
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
      // Overlong forms and surrogates are invalid byte by byte.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(replace_invalid_utf8(test.text), test.repaired) << test.text;
  }
}

}  // namespace
}  // namespace vexo
