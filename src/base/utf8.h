#pragma once
// UTF-8 as the whole program reads it: strict, so overlong forms, surrogates and anything above
// U+10FFFF are ill-formed wherever text is checked, decoded or repaired.

#include <cstddef>
#include <string>
#include <string_view>

namespace vexo {

// The character at one place of some text.
struct Utf8Character {
  // Its length in bytes; 0 when the bytes there are not well-formed UTF-8.
  std::size_t length = 0;
  char32_t code_point = 0;
  // The bytes to step over: the character's length, or for ill-formed bytes the maximal
  // ill-formed subpart there (at least one byte), which is what one U+FFFD replaces.
  std::size_t extent = 1;
};

// Decodes the character at `text[at]`; `at` must be inside `text`.
Utf8Character decode_utf8(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// Appends the encoding of `code_point`, which must be a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// `text` as UTF-8, each maximal ill-formed subpart replaced by U+FFFD, so a sequence cut short
// counts once and the byte that broke it is read on its own.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace vexo
