#pragma once
// The project's strict JSON layer.
//
// Reading is strict RFC 8259 over UTF-8 bytes; every failure carries the reader's message and the
// place where reading stopped ("{message} at line {line} column {column}", line from 1, column =
// bytes consumed on that line). The same reader serves whole-document parsing (`parse`) and the
// schema-driven decoding of records (record.h), which stops at the first error in text order.
//
// Writing is compact (`write_compact`) or indented by two spaces (`write_pretty`); both keep the
// member order of the value and write integers exactly.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vexo::json {

class Value;
using Array = std::vector<Value>;
// Members in document order; a parsed object keeps repeated keys as they stand.
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

class Value {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double,
                               std::string, Array, Object>;

  Value() : storage_(nullptr) {}
  Value(std::nullptr_t) : storage_(nullptr) {}
  Value(bool value) : storage_(value) {}
  Value(std::uint64_t value) : storage_(value) {}
  // A non-negative signed value is stored as unsigned, so that 5 always compares equal to 5.
  Value(std::int64_t value);
  Value(int value) : Value(static_cast<std::int64_t>(value)) {}
  Value(unsigned value) : storage_(static_cast<std::uint64_t>(value)) {}
  Value(unsigned long long value) : storage_(static_cast<std::uint64_t>(value)) {}
  Value(long long value) : Value(static_cast<std::int64_t>(value)) {}
  Value(double value) : storage_(value) {}
  Value(std::string value) : storage_(std::move(value)) {}
  Value(std::string_view value) : storage_(std::string(value)) {}
  Value(const char* value) : storage_(std::string(value)) {}
  Value(Array value) : storage_(std::move(value)) {}
  Value(Object value) : storage_(std::move(value)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(storage_); }
  bool is_bool() const { return std::holds_alternative<bool>(storage_); }
  // An integer that fits u64 (never negative).
  bool is_unsigned() const { return std::holds_alternative<std::uint64_t>(storage_); }
  // A negative integer that fits i64.
  bool is_negative() const { return std::holds_alternative<std::int64_t>(storage_); }
  bool is_double() const { return std::holds_alternative<double>(storage_); }
  bool is_number() const { return is_unsigned() || is_negative() || is_double(); }
  bool is_string() const { return std::holds_alternative<std::string>(storage_); }
  bool is_array() const { return std::holds_alternative<Array>(storage_); }
  bool is_object() const { return std::holds_alternative<Object>(storage_); }

  bool as_bool() const { return std::get<bool>(storage_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(storage_); }
  std::int64_t as_negative() const { return std::get<std::int64_t>(storage_); }
  double as_double() const { return std::get<double>(storage_); }
  const std::string& as_string() const { return std::get<std::string>(storage_); }
  const Array& as_array() const { return std::get<Array>(storage_); }
  Array& as_array() { return std::get<Array>(storage_); }
  const Object& as_object() const { return std::get<Object>(storage_); }
  Object& as_object() { return std::get<Object>(storage_); }

  // The last member named `key`, or nullptr; only for objects.
  const Value* find(std::string_view key) const;

  const Storage& storage() const { return storage_; }
  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage storage_;
};

// A reading failure: the reader's message and where reading stopped.
struct Error {
  std::string message;
  std::size_t line = 1;
  std::size_t column = 0;

  // "{message} at line {line} column {column}"
  std::string text() const;
};

template <typename T>
using Result = std::expected<T, Error>;

// The deepest nesting of arrays and objects any read accepts; one more level fails with the
// message `recursion_limit_message`, so that no text can exhaust the stack.
inline constexpr int nesting_limit = 127;
inline constexpr std::string_view recursion_limit_message = "recursion limit exceeded";

// How a \u escape of a UTF-16 surrogate without its partner reads. The server's reader refuses
// it, and so do the reads of its replies; the page's JSON.stringify writes one for any string the
// page holds, so its messages read it as U+FFFD, the way a string of the page becomes text.
enum class LoneSurrogates { refuse, replace };

// Parses one whole JSON text: optional whitespace, one value, optional whitespace, end.
Result<Value> parse(std::string_view text, LoneSurrogates lone_surrogates = LoneSurrogates::refuse);

// Compact: no whitespace at all.
std::string write_compact(const Value& value);
// Two-space indentation: one member or element per line, ": " after keys, "{}" and "[]" for empty
// containers, no newline after the last closing bracket.
std::string write_pretty(const Value& value);
// A JSON string literal with the standard escaping (\" \\ \b \t \n \f \r, other controls as \u00xx
// in lower-case hex, everything else as UTF-8).
std::string quote(std::string_view text);

}  // namespace vexo::json
