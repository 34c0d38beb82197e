/*
 * Decodes, checks, encodes and repairs UTF-8. decode_utf8 reads one character at a byte offset and
 * returns its length (0 when the bytes there are not well formed), its code point, and an extent,
 * the number of bytes to step over. is_valid_utf8 stops at the first bad character, and
 * replace_invalid_utf8 puts U+FFFD in place of each bad run. append_utf8 writes a code point as
 * one to four bytes, and is_white_space lists the Unicode White_Space code points.
 */
#include "base/utf8.h"

namespace vexo {

// Needs at < text.size(); every caller here loops while that holds.
Utf8Character decode_utf8(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {1, lead, 1};
  // The number of continuation bytes and the range the first of them must fall in; later ones
  // are always 80..BF. These ranges leave out overlong forms, surrogates and values past U+10FFFF.
  std::size_t needed = 0;
  char32_t code_point = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    // For C3 A9 this gives 0x03, and the loop makes (0x03 << 6) | 0x29 = 0xE9.
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Stray continuation bytes 80..BF and leads C0, C1 and F5..FF are refused with extent 1.
    return {0, 0, 1};
  }
  for (std::size_t i = 1; i <= needed; ++i) {
    // A sequence cut off by the end gives extent i, the lead plus the continuation bytes seen: E2
    // 82 at the end gives 2.
    if (at + i >= text.size()) return {0, 0, i};
    unsigned char next = byte(at + i);
    // The bad byte is left out of the extent, so the next step decodes it again as a possible
    // lead.
    if (next < low || next > high) return {0, 0, i};
    // Only the first continuation byte has a narrowed range.
    low = 0x80;
    high = 0xBF;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return {needed + 1, code_point, needed + 1};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    Utf8Character character = decode_utf8(text, at);
    if (character.length == 0) return false;
    at += character.length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t code_point) {
  // Split at 0x80, 0x800 and 0x10000, so U+00E9 becomes C3 A9.
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    Utf8Character character = decode_utf8(text, at);
    if (character.length) {
      result.append(text.substr(at, character.length));
    } else {
      // One U+FFFD per bad run, so E2 82 41 becomes U+FFFD followed by "A".
      result.append("\xEF\xBF\xBD");
    }
    at += character.extent;
  }
  return result;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace vexo
