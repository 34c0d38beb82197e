/*
 * Fills a record's fields from one JSON object, given as a list of key-to-pointer specs.
 * read_record_fields parses the whole text and walks the object's members in order. Each matching
 * value goes to store, which dispatches on the pointer's type to check the value and write it.
 * Every fault found after parsing is placed by fault_at_end at the last non-blank character. A
 * field with no member keeps whatever its target already held, except a plain std::string target,
 * whose absence fails the read.
 */
#include "api/record_reader.h"

#include <set>

namespace vexo {

namespace {

// Unsigned is tested before negative, and anything not matched by then, which leaves objects, is
// named "map".
std::string describe(const json::Value& value) {
  if (value.is_null()) return "null";
  if (value.is_bool()) return std::string("boolean `") + (value.as_bool() ? "true" : "false") + "`";
  if (value.is_unsigned()) return "integer `" + std::to_string(value.as_unsigned()) + "`";
  if (value.is_negative()) return "integer `" + std::to_string(value.as_negative()) + "`";
  if (value.is_double()) {
    std::string number = json::write_compact(value);
    return "floating point `" + number + "`";
  }
  if (value.is_string()) return "string " + json::quote(value.as_string());
  if (value.is_array()) return "sequence";
  return "map";
}

// The place is just past the last character that is not space, tab, CR or LF. Each newline before
// it adds one to the line, and the column counts characters since that newline. For example,
// {"a":1} followed by a newline gets column 7, and blank text gets column 0.
json::Error fault_at_end(std::string_view text, std::string message) {
  std::size_t end = text.find_last_not_of(" \t\r\n");
  end = end == std::string_view::npos ? 0 : end + 1;
  json::Error error;
  error.message = std::move(message);
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++error.line;
      line_start = i + 1;
    }
  }
  error.column = end - line_start;
  return error;
}

std::string invalid_type(const json::Value& value, std::string_view wanted) {
  return "invalid type: " + describe(value) + ", expected " + std::string(wanted);
}

// An empty text when the value fits the field, else the reader's message.
std::string store(const json::Value& value, const RecordField& target) {
  // Each operator either returns a message or writes its target and returns an empty text. Only
  // the two optional kinds accept null, and they reset their target for it.
  struct Visitor {
    const json::Value& value;
    std::string operator()(std::string* out) const {
      if (!value.is_string()) return invalid_type(value, "a string");
      *out = value.as_string();
      return {};
    }
    std::string operator()(std::optional<std::string>* out) const {
      if (value.is_null()) {
        out->reset();
        return {};
      }
      if (!value.is_string()) return invalid_type(value, "a string");
      *out = value.as_string();
      return {};
    }
    std::string operator()(bool* out) const {
      if (!value.is_bool()) return invalid_type(value, "a boolean");
      *out = value.as_bool();
      return {};
    }
    std::string operator()(std::optional<std::uint64_t>* out) const {
      if (value.is_null()) {
        out->reset();
        return {};
      }
      // Negative integers get "invalid value" rather than "invalid type", while a fraction such as
      // 1.5 falls through to the type message for u64.
      if (value.is_negative()) {
        return "invalid value: integer `" + std::to_string(value.as_negative()) + "`, expected u64";
      }
      if (!value.is_unsigned()) return invalid_type(value, "u64");
      *out = value.as_unsigned();
      return {};
    }
  };
  return std::visit(Visitor{value}, target);
}

}  // namespace

json::Result<bool> read_record_fields(std::string_view text, std::string_view record_name,
                                      const std::vector<RecordFieldSpec>& fields) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(document.error());
  if (!document->is_object()) {
    return std::unexpected(fault_at_end(text, invalid_type(*document, record_name)));
  }
  std::set<std::string_view> seen;
  for (const auto& [key, value] : document->as_object()) {
    for (const auto& field : fields) {
      if (field.key != key) continue;
      // seen holds the specs' key views, so a second member with the same key fails here before
      // its value is stored.
      if (!seen.insert(field.key).second) {
        return std::unexpected(fault_at_end(text, "duplicate field `" + key + "`"));
      }
      if (std::string fault = store(value, field.target); !fault.empty()) {
        return std::unexpected(fault_at_end(text, std::move(fault)));
      }
    }
  }
  // Only plain std::string targets are required; absent optional or bool fields keep their prior
  // values.
  for (const auto& field : fields) {
    if (seen.contains(field.key)) continue;
    if (std::holds_alternative<std::string*>(field.target)) {
      return std::unexpected(fault_at_end(text, "missing field `" + std::string(field.key) + "`"));
    }
  }
  return true;
}

}  // namespace vexo
