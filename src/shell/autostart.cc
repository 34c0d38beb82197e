/*
 * Writes, checks and removes the XDG autostart desktop file that starts the program at sign-in.
 * The file name is derived once from the product name, but each call looks up the folder again
 * from the environment. `desktop_entry_text` quotes the command in two layers: the Exec argument
 * quoting, then the string-value escaping of the whole line. `enable` writes through a temporary
 * sibling and renames it into place.
 */
#include "shell/autostart.h"

#include <cctype>
#include <fstream>
#include <system_error>

#include "platform/platform.h"

namespace vexo {
namespace {

namespace fs = std::filesystem;

// One argument of the Exec key: reserved characters (or `always`) give double quotes, inside which
// '"', '`', '$' and '\' are escaped with a backslash.
std::string quote_exec_argument(std::string_view argument, bool always = false) {
  // An argument made only of these characters stays bare, such as "--tray". Any other argument, or
  // an empty one, is put in double quotes, so an empty argument becomes "".
  const bool plain = !always && !argument.empty() &&
                     argument.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "0123456789-_./=+,:@") == std::string_view::npos;
  if (plain) return std::string(argument);
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The string-value escaping of the desktop entry format, applied after the Exec quoting; "%"
// would start a field code.
std::string escape_exec_value(std::string_view exec) {
  std::string escaped;
  for (char c : exec) {
    // Runs over the already-quoted line, so backslashes added by the quoting are doubled too. The
    // path /opt/a"b becomes "/opt/a\"b" and then "/opt/a\\"b".
    if (c == '\\') escaped += "\\\\";
    else if (c == '%') escaped += "%%";
    else escaped += c;
  }
  return escaped;
}

bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    // A newline here would start a new key in the file. Bytes from 0x80 up pass.
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::optional<fs::path> autostart_folder() {
  auto config = platform::config_folder();
  if (!config) return std::nullopt;
  return *config / "autostart";
}

std::string autostart_file_name(std::string_view product_name) {
  std::string name;
  for (unsigned char c : product_name) {
    // Letters and digits are kept and lowercased, and each run of other characters becomes one
    // "-", never at the start. Trailing dashes are trimmed below, so "  Ro  Tool!" gives
    // "ro-tool.desktop", and a name with no letters or digits gives "application.desktop".
    if (std::isalnum(c)) name += static_cast<char>(std::tolower(c));
    else if (!name.empty() && name.back() != '-') name += '-';
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  return (name.empty() ? std::string("application") : name) + ".desktop";
}

Expected<std::string> desktop_entry_text(const AutostartEntry& entry) {
  // The command is the path in double quotes; take the path itself back out of them, whatever it
  // holds, so that it can be quoted the way the desktop entry format reads it.
  std::string_view path = entry.command;
  // A command without both surrounding quotes is used as it stands. A command of just two quotes
  // leaves an empty path, which fails below.
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
    path = path.substr(1, path.size() - 2);
  }
  if (path.empty()) return failure("the autostart entry has no program");
  if (has_control_character(path) || has_control_character(entry.name)) {
    return failure("the program's path cannot be written into an autostart entry");
  }
  // The program's path is always quoted, as the entry's command is registered.
  std::string exec = quote_exec_argument(path, true);
  for (const auto& argument : entry.arguments) {
    if (has_control_character(argument)) {
      return failure("an argument cannot be written into an autostart entry");
    }
    exec += ' ' + quote_exec_argument(argument);
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + entry.name + "\n"
         "Exec=" + escape_exec_value(exec) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

XdgAutostart::XdgAutostart(std::string product_name, std::vector<std::string> launch_arguments)
    : file_name_(autostart_file_name(product_name)), launch_arguments_(std::move(launch_arguments)) {}

Expected<fs::path> XdgAutostart::file() const {
  auto folder = autostart_folder();
  if (!folder) return failure("neither XDG_CONFIG_HOME nor HOME is set");
  return *folder / file_name_;
}

Status XdgAutostart::enable(const AutostartEntry& entry) const {
  auto path = file();
  if (!path) return failure(path.error());
  AutostartEntry full = entry;
  // The entry's own arguments replace the configured ones entirely; the two lists are never
  // merged.
  if (full.arguments.empty()) full.arguments = launch_arguments_;
  auto text = desktop_entry_text(full);
  if (!text) return failure(text.error());

  std::error_code error;
  fs::create_directories(path->parent_path(), error);
  if (error) return failure("cannot create " + path->parent_path().string() + ": " + error.message());
  // Because the text goes to a sibling that is then renamed over the target, a reader sees either
  // the old file or the new one whole.
  const fs::path temporary = path->string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << *text;
    if (!out.flush()) {
      fs::remove(temporary, error);
      return failure("cannot write " + temporary.string());
    }
  }
  fs::rename(temporary, *path, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return failure("cannot write " + path->string() + ": " + error.message());
  }
  return {};
}

Expected<bool> XdgAutostart::is_enabled() const {
  auto path = file();
  if (!path) return failure(path.error());
  std::error_code error;
  const bool present = fs::is_regular_file(*path, error);
  // A missing file or folder reads as not enabled, and so does a path that exists but is not a
  // regular file.
  if (error && error != std::errc::no_such_file_or_directory) {
    return failure("cannot read " + path->string() + ": " + error.message());
  }
  return present;
}

Status XdgAutostart::disable() const {
  auto path = file();
  if (!path) return failure(path.error());
  std::error_code error;
  // fs::remove reports no error for a path that does not exist, so disabling twice succeeds.
  fs::remove(*path, error);
  if (error) return failure("cannot remove " + path->string() + ": " + error.message());
  return {};
}

}  // namespace vexo
