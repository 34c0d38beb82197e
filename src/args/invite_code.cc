#include "args/invite_code.h"

#include <cstdint>

namespace vexo {
namespace {

// Decodes one UTF-8 character at `text[at]`; its length, or 0 when the bytes are not valid UTF-8.
std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& out) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(at);
  std::size_t length;
  char32_t value;
  if (lead < 0x80) {
    out = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  out = value;
  return length;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::optional<std::string> normalize_invite_code(std::string_view text) {
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    char32_t c;
    std::size_t length = decode_utf8(text, at, c);
    if (length == 0) return std::nullopt;
    if (!is_white_space(c) && c != U'-') {
      if (c >= U'a' && c <= U'z') {
        kept += static_cast<char>(c - U'a' + U'A');
      } else {
        kept.append(text.substr(at, length));
      }
    }
    at += length;
  }
  if (kept.size() != 8) return std::nullopt;
  for (char c : kept) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) return std::nullopt;
  }
  return kept.substr(0, 4) + "-" + kept.substr(4);
}

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine line;
  auto offer = [&](std::string_view candidate) {
    if (auto code = normalize_invite_code(candidate)) line.invite = std::move(code);
  };
  static constexpr std::string_view invite_prefix = "--invite=";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--tray") {
      line.tray = true;
    } else if (argument == "--invite") {
      if (i + 1 < arguments.size()) offer(arguments[++i]);
    } else if (argument.starts_with(invite_prefix)) {
      offer(std::string_view(argument).substr(invite_prefix.size()));
    }
  }
  return line;
}

}  // namespace vexo
