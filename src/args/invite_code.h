#pragma once
// Invite codes and the program's command line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo {

// "XXXX-XXXX" from any text: white space and "-" dropped, ASCII letters upper-cased, then exactly
// eight characters of A-Z and 2-7. Nothing when the text does not fit (or is not valid UTF-8).
std::optional<std::string> normalize_invite_code(std::string_view text);

struct CommandLine {
  bool tray = false;
  // The last valid --invite code, normalised.
  std::optional<std::string> invite;
};

// Reads the arguments after the program's name.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

}  // namespace vexo
