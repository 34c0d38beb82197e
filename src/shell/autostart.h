#pragma once
// Start at sign-in through an XDG autostart entry: a desktop file in $XDG_CONFIG_HOME/autostart
// (default ~/.config/autostart) that the session starts when the user signs in.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "shell/shell.h"

namespace vexo {

// "autostart" in the user's config folder: $XDG_CONFIG_HOME/autostart when the variable holds an
// absolute path, else ~/.config/autostart when HOME does; nothing without either.
std::optional<std::filesystem::path> autostart_folder();

// The file's name for a product: "Morvantide Ro Assistant" gives "morvantide-ro-assistant.desktop".
std::string autostart_file_name(std::string_view product_name);

// The desktop file for an entry. `entry.command` is the executable path in double quotes; it and
// the arguments are written with the quoting of the desktop entry format, so a path with blanks,
// quotes, "$" or "%" starts the same program. A control character cannot be written and fails.
Expected<std::string> desktop_entry_text(const AutostartEntry& entry);

// The facility the shell registers at start-up: the file name comes from the product name; the
// launch arguments are written for an entry that brings none of its own.
class XdgAutostart {
 public:
  XdgAutostart(std::string product_name, std::vector<std::string> launch_arguments);

  // Writes the entry whole (through a ".tmp" sibling), replacing an older one.
  Status enable(const AutostartEntry& entry) const;
  Expected<bool> is_enabled() const;
  // Removing an entry that is not there succeeds.
  Status disable() const;

 private:
  Expected<std::filesystem::path> file() const;
  std::string file_name_;
  std::vector<std::string> launch_arguments_;
};

}  // namespace vexo
