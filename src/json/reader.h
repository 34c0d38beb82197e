#pragma once
// The pull reader under every JSON read of the program. It walks the bytes once, and every error
// it makes carries the place where reading stopped, the way the server's own JSON ecosystem
// reports it: errors found by looking at the next byte name the byte after the last one consumed
// (the "peek" position), errors about a value already read name the last byte consumed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace vexo::json {

// A number as it was written: an unsigned or negative integer, or a double.
struct Number {
  enum class Kind { unsigned_integer, negative_integer, floating };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double double_value = 0;
};

// How an unexpected value is named in type errors: "null", "string \"x\"", "integer `5`",
// "floating point `1.5`", "boolean `true`", "map", "sequence".
std::string number_unexpected_text(const Number& number);
std::string string_unexpected_text(std::string_view text);
std::string unexpected_value_text(const Value& value);
// A double as the reader's messages show it: no exponent, ".0" when there is no decimal point.
std::string display_double(double value);

class Reader {
 public:
  explicit Reader(std::string_view text, LoneSurrogates lone_surrogates = LoneSurrogates::refuse)
      : text_(text), lone_surrogates_(lone_surrogates) {}

  // Skips white space and returns the next byte without consuming it; nothing at the end.
  std::optional<char> peek_after_whitespace();
  std::optional<char> peek() const;
  void advance() { ++index_; }

  Error error_at_position(std::string message) const;
  Error error_at_peek(std::string message) const;

  // With `"` consumed: the rest of the string through its closing quote.
  Result<std::string> read_string_body();
  // With the first byte of the literal consumed: the rest of it ("ull", "rue", "alse").
  Result<bool> read_literal_rest(std::string_view rest);
  // With a leading "-" consumed when `positive` is false: the number.
  Result<Number> read_number(bool positive);

  // A whole value at the current place.
  Result<Value> read_value();
  // Reads and discards a whole value, checking its syntax.
  Result<bool> skip_value();

  // The error for a value of another kind than `expected` at the current place: the value is
  // consumed when it is a scalar (so the place is after it), not when it is a map or sequence.
  Error invalid_type_here(std::string_view expected);

  // Nesting: false (with the error) when the limit is passed.
  Result<bool> enter();
  void leave() { ++remaining_depth_; }

  // After a container's members: the closing byte. Consumes it when it is there.
  Result<bool> end_object();
  Result<bool> end_array();

  // Elements and members: the next element's first byte (nothing at "]"), handling the commas.
  Result<std::optional<char>> next_element(bool& first);
  // The next member's key (nothing at "}"), handling the commas; then `colon` before the value.
  Result<std::optional<std::string>> next_key(bool& first);
  Result<bool> colon();

  // After the top-level value: only white space may follow.
  Result<bool> finish();

 private:
  std::string_view text_;
  LoneSurrogates lone_surrogates_;
  std::size_t index_ = 0;
  int remaining_depth_ = nesting_limit + 1;

  // The value of the four hex digits at `at`, without consuming them; nothing when they are not
  // four hex digits.
  std::optional<char32_t> hex_digits_at(std::size_t at) const;

  Error error_at(std::size_t index, std::string message) const;
  Result<Value> read_array();
  Result<Value> read_object();
};

}  // namespace vexo::json
