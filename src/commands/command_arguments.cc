/*
 * Implements the CommandArguments readers. Each reader looks up one key, checks its JSON type, and
 * either returns the value or a failure built by invalid, which puts the key and the command name
 * in front of the reason. Because find yields nothing unless the arguments are an object, any
 * other payload reads as if every key were absent.
 */
#include <limits>

#include "commands/command_table.h"
#include "json/reader.h"

namespace vexo {

using json::unexpected_value_text;

CommandArguments::CommandArguments(std::string command, json::Value arguments)
    : command_(std::move(command)), arguments_(std::move(arguments)) {}

const json::Value* CommandArguments::find(std::string_view key) const {
  // For a non-object payload this returns a null pointer, so required readers report the key as
  // missing and optional_text returns nothing.
  return arguments_.is_object() ? arguments_.find(key) : nullptr;
}

std::string CommandArguments::invalid(std::string_view key, std::string_view reason) const {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command_;
  text += "`: ";
  text += reason;
  return text;
}

std::string CommandArguments::missing(std::string_view key) const {
  // The reason repeats the command and key, e.g. "invalid args `port` for command `set_port`:
  // command set_port missing required key port".
  return invalid(key, "command " + command_ + " missing required key " + std::string(key));
}

Expected<std::string> CommandArguments::text(std::string_view key) const {
  const json::Value* found = find(key);
  if (!found) return failure(missing(key));
  if (!found->is_string()) {
    return failure(invalid(key, "invalid type: " + unexpected_value_text(*found) + ", expected a string"));
  }
  return found->as_string();
}

Expected<std::optional<std::string>> CommandArguments::optional_text(std::string_view key) const {
  const json::Value* found = find(key);
  // A null value is treated the same as an absent key.
  if (!found || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) {
    return failure(invalid(key, "invalid type: " + unexpected_value_text(*found) + ", expected a string"));
  }
  return std::optional<std::string>(found->as_string());
}

Expected<std::uint32_t> CommandArguments::unsigned32(std::string_view key) const {
  const json::Value* found = find(key);
  if (!found) return failure(missing(key));
  if (found->is_unsigned()) {
    // A value above 4294967295, such as 4294967296, is still unsigned but fails this check and is
    // reported as an invalid value.
    if (found->as_unsigned() <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(found->as_unsigned());
    }
    return failure(invalid(key, "invalid value: " + unexpected_value_text(*found) + ", expected u32"));
  }
  // Negative integers are reported as an invalid value, like an out-of-range one; every other
  // kind, including null and floating point, falls through to invalid type.
  if (found->is_negative()) {
    return failure(invalid(key, "invalid value: " + unexpected_value_text(*found) + ", expected u32"));
  }
  return failure(invalid(key, "invalid type: " + unexpected_value_text(*found) + ", expected u32"));
}

Expected<bool> CommandArguments::boolean(std::string_view key) const {
  const json::Value* found = find(key);
  if (!found) return failure(missing(key));
  if (!found->is_bool()) {
    return failure(invalid(key, "invalid type: " + unexpected_value_text(*found) + ", expected a boolean"));
  }
  return found->as_bool();
}

}  // namespace vexo
