/*
 * Turns loose text into an invite code of the form XXXX-XXXX and reads --tray and --invite from
 * the arguments. normalize_invite_code decodes the text as UTF-8, drops white space and hyphens,
 * upper-cases a-z, and keeps other characters as their bytes. parse_command_line passes each
 * --invite value through it.
 */
#include "args/invite_code.h"

#include "base/utf8.h"

namespace vexo {
std::optional<std::string> normalize_invite_code(std::string_view text) {
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    Utf8Character character = decode_utf8(text, at);
    // Bytes that are not valid UTF-8 refuse the whole text rather than being skipped.
    if (character.length == 0) return std::nullopt;
    char32_t c = character.code_point;
    if (!is_white_space(c) && c != U'-') {
      if (c >= U'a' && c <= U'z') {
        kept += static_cast<char>(c - U'a' + U'A');
      } else {
        // Kept as raw bytes, so "ä" adds two bytes and then fails the A-Z check below.
        kept.append(text.substr(at, character.length));
      }
    }
    at += character.length;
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
    // An unfit code leaves an earlier valid one in place, so the last valid code wins.
    if (auto code = normalize_invite_code(candidate)) line.invite = std::move(code);
  };
  static constexpr std::string_view invite_prefix = "--invite=";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--tray") {
      line.tray = true;
    } else if (argument == "--invite") {
      // Takes the next argument whatever it is, so "--invite --tray" leaves tray false; a trailing
      // --invite is ignored.
      if (i + 1 < arguments.size()) offer(arguments[++i]);
    } else if (argument.starts_with(invite_prefix)) {
      offer(std::string_view(argument).substr(invite_prefix.size()));
    }
  }
  return line;
}

}  // namespace vexo
