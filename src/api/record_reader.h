#pragma once
// Reads one JSON object into the fields of a record, with the reader's own messages: "missing
// field `key`", "duplicate field `key`", "invalid type: …, expected …" and "invalid value: integer
// `n`, expected u64". Members are examined in document order and reading stops at the first fault;
// members that are not fields are ignored.
//
// The kind of a field follows from where it is stored: std::string is required text,
// std::optional<std::string> optional text (null or absent leaves it empty), bool a boolean that
// is false when absent, std::optional<std::uint64_t> an optional unsigned integer.
//
// Until the schema-driven decoder of src/json takes its place, the place given for a fault found
// after parsing is the end of the document.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.h"

namespace vexo {

using RecordField = std::variant<std::string*, std::optional<std::string>*, bool*,
                                 std::optional<std::uint64_t>*>;

struct RecordFieldSpec {
  std::string_view key;
  RecordField target;
};

// `record_name` is the reader's name for the record in type messages ("struct SessionInfo").
json::Result<bool> read_record_fields(std::string_view text, std::string_view record_name,
                                      const std::vector<RecordFieldSpec>& fields);

}  // namespace vexo
