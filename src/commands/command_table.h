#pragma once
// The table behind the dispatcher: every command the page may call, whether it runs inside the
// dispatcher (sync) or as a task of the runtime, and its body. Bodies decode their own arguments
// with CommandArguments, so that every command reports a bad argument with the same text.
//
// Adding a command: write its body (App&, const CommandArguments&) -> Expected<json::Value> and
// add one entry to the list it belongs to (link_commands in commands.cc, or add_admin_commands in
// admin_commands.cc for the plant setup and administration commands).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "json/json.h"

namespace vexo {

class App;

// The named arguments of one call, as the page sent them (a JSON object; unknown keys are
// ignored). Each reader fails with "invalid args `{key}` for command `{command}`: {reason}".
class CommandArguments {
 public:
  CommandArguments(std::string command, json::Value arguments);

  // A string; absent, null or another type fails.
  Expected<std::string> text(std::string_view key) const;
  // A string, or nothing for null or an absent key; another type fails.
  Expected<std::optional<std::string>> optional_text(std::string_view key) const;
  // An integer from 0 to 4294967295; absent, null, negative, fractional, larger or another type
  // fails.
  Expected<std::uint32_t> unsigned32(std::string_view key) const;
  // true or false; absent, null or another type fails.
  Expected<bool> boolean(std::string_view key) const;

  const std::string& command() const { return command_; }
  const json::Value& value() const { return arguments_; }

 private:
  const json::Value* find(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;
  std::string missing(std::string_view key) const;

  std::string command_;
  json::Value arguments_;
};

enum class CommandMode { sync, task };

// The success value (any JSON value) or the failure string the page receives.
using CommandBody = std::function<Expected<json::Value>(App& app, const CommandArguments& arguments)>;

struct CommandEntry {
  std::string name;
  CommandMode mode = CommandMode::task;
  CommandBody body;
};

// The commands of the tray application and server link (commands.cc).
void add_link_commands(std::vector<CommandEntry>& table);
// The plant setup and administration commands (admin_commands.cc).
void add_admin_commands(std::vector<CommandEntry>& table);

// The whole table, built once; names are compared exactly and case-sensitively.
const CommandEntry* find_command(std::string_view name);

}  // namespace vexo
