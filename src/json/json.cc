/*
 * Implements the helpers of the JSON value type, a recursive-descent reader and the writers.
 * Reader::read_value looks at the first non-whitespace byte and hands off to literals, strings,
 * numbers, arrays or objects. Each failure becomes an Error whose line and column are computed
 * from the byte index where reading stopped. Arrays and objects count nesting through enter and
 * leave, and they still call end_array or end_object after an inner failure before reporting that
 * first failure. The *_unexpected_text functions describe a value for "invalid type" messages, and
 * write_value recurses over a Value, giving doubles their shortest round-trip digits.
 */
#include "json/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <locale.h>

#include "base/utf8.h"
#include "json/reader.h"

namespace vexo::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Number text is always read with the C locale's decimal point: the window toolkit switches the
// process to the user's locale at start-up, and under a locale such as es_ES plain strtod would
// stop at the "." of "1.5" and silently read 1.
double read_double(const std::string& token) {
  // Created on the first call and kept for the process; strtod_l takes the locale as an argument,
  // so the process-wide locale is never switched.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(token.c_str(), nullptr, c_locale);
}

// The shortest digits that read back to `value` (positive, finite, non-zero) and the decimal
// exponent of the first digit: value = 0.d1d2d3... x 10^point.
void shortest_digits(double value, std::string& digits, int& point) {
  // 64 bytes is ample for a double in scientific form; the longest are about two dozen characters,
  // such as "1.7976931348623157e+308".
  char buffer[64];
  // With no precision argument, to_chars writes the shortest digits that read back to the same
  // double; for example 1234.5 becomes "1.2345e+03".
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  std::size_t e = text.find('e');
  digits.clear();
  // Keeps the digits before the 'e' and drops the point, so "1.2345" gives "12345".
  for (char c : text.substr(0, e)) {
    if (is_digit(c)) digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The exponent after 'e' belongs to a digit placed before the point; adding one gives the
  // 0.d1d2... form, so "1.2345e+03" gives point 4.
  point = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
}

// Shortest digits placed in plain notation: ".0" after an integral value, leading zeros before a
// small one.
std::string plain_notation(const std::string& digits, int point) {
  int length = static_cast<int>(digits.size());
  std::string out;
  // Integral value: digits "12" with point 4 give "1200.0".
  if (point >= length) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  }
  return out;
}

// Doubles as the writer puts them: the shortest round-trip digits, in plain notation while the
// exponent is moderate, else in scientific notation ("1e16").
std::string format_double(double value) {
  // NaN and the infinities have no JSON form and are written as null.
  if (!std::isfinite(value)) return "null";
  // signbit also catches -0.0, which is written "-0.0".
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0) return out + "0.0";
  std::string digits;
  int point;
  shortest_digits(std::fabs(value), digits, point);
  // Plain notation for point -4 through 16. 1e-5 has point -4 and is written "0.00001", 1e15 is
  // written "1000000000000000.0", and 1e16 has point 17 and is written "1e16".
  if (point > -5 && point <= 16) return out + plain_notation(digits, point);
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  // point - 1 restores the exponent of the first digit: 1.5e-7 has point -6 and is written
  // "1.5e-7".
  out += std::to_string(point - 1);
  return out;
}

void write_value(std::string& out, const Value& value, int indent, bool pretty);

// Pretty mode only: a line break, then two spaces per level.
void newline(std::string& out, int indent) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * 2, ' ');
}

void write_value(std::string& out, const Value& value, int indent, bool pretty) {
  const auto& storage = value.storage();
  if (value.is_null()) {
    out += "null";
  } else if (value.is_bool()) {
    out += value.as_bool() ? "true" : "false";
  } else if (value.is_unsigned()) {
    out += std::to_string(value.as_unsigned());
  } else if (value.is_negative()) {
    out += std::to_string(value.as_negative());
  } else if (value.is_double()) {
    out += format_double(value.as_double());
  } else if (value.is_string()) {
    out += quote(value.as_string());
  } else if (const auto* array = std::get_if<Array>(&storage)) {
    out += '[';
    bool first = true;
    for (const auto& element : *array) {
      if (!first) out += ',';
      first = false;
      if (pretty) newline(out, indent + 1);
      write_value(out, element, indent + 1, pretty);
    }
    if (pretty && !array->empty()) newline(out, indent);
    out += ']';
  } else if (const auto* object = std::get_if<Object>(&storage)) {
    out += '{';
    bool first = true;
    // Members are written in stored order, repeated keys included.
    for (const auto& [key, member] : *object) {
      if (!first) out += ',';
      first = false;
      if (pretty) newline(out, indent + 1);
      out += quote(key);
      out += pretty ? ": " : ":";
      write_value(out, member, indent + 1, pretty);
    }
    if (pretty && !object->empty()) newline(out, indent);
    out += '}';
  }
}

}  // namespace

// Only negative values keep the signed alternative, which is the one is_negative tests.
Value::Value(std::int64_t value) {
  if (value >= 0) {
    storage_ = static_cast<std::uint64_t>(value);
  } else {
    storage_ = value;
  }
}

const Value* Value::find(std::string_view key) const {
  const auto* object = std::get_if<Object>(&storage_);
  if (!object) return nullptr;
  const Value* found = nullptr;
  // Scans every member instead of stopping at the first match, which is how the last of several
  // repeated keys is the one returned.
  for (const auto& [name, member] : *object) {
    if (name == key) found = &member;
  }
  return found;
}

std::string Error::text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Unlike format_double, this always uses plain notation and names non-finite values instead of
// writing null; 1e20 displays as "100000000000000000000.0".
std::string display_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0) return out + "0.0";
  std::string digits;
  int point;
  shortest_digits(std::fabs(value), digits, point);
  return out + plain_notation(digits, point);
}

// Describes a number for an "invalid type" message, such as integer `-3` or floating point `1.5`.
std::string number_unexpected_text(const Number& number) {
  switch (number.kind) {
    case Number::Kind::unsigned_integer:
      return "integer `" + std::to_string(number.unsigned_value) + "`";
    case Number::Kind::negative_integer:
      return "integer `" + std::to_string(number.negative_value) + "`";
    case Number::Kind::floating:
      return "floating point `" + display_double(number.double_value) + "`";
  }
  // Reached only if kind holds a value outside the enumerators.
  return {};
}

namespace {

// Characters the server's reader escapes when it quotes a string in a message: controls, the
// invisible format characters and the combining marks that would otherwise attach to the quote.
bool shown_escaped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x300 && c <= 0x36F) ||
         c == 0x61C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

}  // namespace

std::string string_unexpected_text(std::string_view text) {
  std::string out = "string \"";
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    // The text was checked as UTF-8 when it was read; a stray byte is shown as itself.
    std::size_t length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : 4;
    // Continuation bytes, bytes from 0xF8 up and a sequence cut off by the end are taken as single
    // bytes, so the loop always advances.
    if ((byte >= 0x80 && byte < 0xC0) || byte >= 0xF8 || i + length > text.size()) length = 1;
    // A lead byte keeps its low 7 - length bits: for a two-byte lead 0x7F >> 2 = 0x1F keeps five,
    // so "é" (C3 A9) decodes to (0x03 << 6) | 0x29 = 0xE9.
    char32_t c = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (shown_escaped(c)) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
          out += buffer;
        } else {
          // Unescaped characters are copied as their input bytes, not re-encoded from c.
          out.append(text.substr(i, length));
        }
    }
    i += length;
  }
  out += '"';
  return out;
}

// Uses the same wording for a value already held as invalid_type_here uses for a value being read,
// so both paths give identical messages.
std::string unexpected_value_text(const Value& value) {
  if (value.is_null()) return "null";
  if (value.is_bool()) return value.as_bool() ? "boolean `true`" : "boolean `false`";
  if (value.is_unsigned()) {
    return number_unexpected_text(Number{.kind = Number::Kind::unsigned_integer,
                                         .unsigned_value = value.as_unsigned()});
  }
  if (value.is_negative()) {
    return number_unexpected_text(Number{.kind = Number::Kind::negative_integer,
                                         .negative_value = value.as_negative()});
  }
  if (value.is_double()) {
    return number_unexpected_text(Number{.kind = Number::Kind::floating,
                                         .double_value = value.as_double()});
  }
  if (value.is_string()) return string_unexpected_text(value.as_string());
  if (value.is_array()) return "sequence";
  // Every other alternative was tested above, so only an object remains.
  return "map";
}

// ---- Reader ----

Error Reader::error_at(std::size_t index, std::string message) const {
  // Clamped so that an index past the end reports the place at the end of the text.
  index = std::min(index, text_.size());
  std::size_t line_start = 0;
  std::size_t line = 1;
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return Error{std::move(message), line, index - line_start};
}

Error Reader::error_at_position(std::string message) const {
  return error_at(index_, std::move(message));
}

// One byte past the current index, as though the byte under examination had been consumed; clamped
// at the end of the text.
Error Reader::error_at_peek(std::string message) const {
  return error_at(std::min(text_.size(), index_ + 1), std::move(message));
}

std::optional<char> Reader::peek() const {
  if (index_ >= text_.size()) return std::nullopt;
  return text_[index_];
}

// Consumes only the four JSON whitespace bytes and leaves index_ on the next byte without
// consuming it.
std::optional<char> Reader::peek_after_whitespace() {
  while (index_ < text_.size()) {
    char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++index_;
  }
  return std::nullopt;
}

// Called after the first letter was consumed. Each byte is consumed before it is compared, so a
// mismatch is placed after the wrong byte, and text ending early gives the EOF message.
Result<bool> Reader::read_literal_rest(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return std::unexpected(error_at_position("EOF while parsing a value"));
    char next = text_[index_++];
    if (next != expected) return std::unexpected(error_at_position("expected ident"));
  }
  return true;
}

Result<std::string> Reader::read_string_body() {
  std::string out;
  // Reads exactly four hex digits at index_. On short input the place is the end of the text; on a
  // bad digit the four bytes are still consumed before the error is placed.
  auto hex_escape = [&]() -> Result<char32_t> {
    if (text_.size() - index_ < 4) {
      index_ = text_.size();
      return std::unexpected(error_at_position("EOF while parsing a string"));
    }
    auto value = hex_digits_at(index_);
    index_ += 4;
    if (!value) return std::unexpected(error_at_position("invalid escape"));
    return *value;
  };
  // Plain bytes are appended unchecked; UTF-8 validity of the whole result is checked once at the
  // end, after the escapes are expanded.
  for (;;) {
    if (index_ >= text_.size()) return std::unexpected(error_at_position("EOF while parsing a string"));
    char c = text_[index_++];
    if (c == '"') break;
    if (static_cast<unsigned char>(c) < 0x20) {
      return std::unexpected(
          error_at_position("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (index_ >= text_.size()) return std::unexpected(error_at_position("EOF while parsing a string"));
    char escape = text_[index_++];
    switch (escape) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto first = hex_escape();
        if (!first) return std::unexpected(first.error());
        char32_t code = *first;
        if (lone_surrogates_ == LoneSurrogates::replace && code >= 0xD800 && code <= 0xDFFF) {
          // A leading surrogate pairs only with a trailing one right behind it; whatever follows
          // otherwise is read on its own.
          std::optional<char32_t> second;
          // hex_digits_at does not consume anything; only a valid trailing half moves index_ past
          // its six bytes.
          if (code <= 0xDBFF && text_.substr(index_, 2) == "\\u") second = hex_digits_at(index_ + 2);
          if (second && *second >= 0xDC00 && *second <= 0xDFFF) {
            index_ += 6;
            code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
          } else {
            code = 0xFFFD;
          }
          append_utf8(out, code);
          break;
        }
        // In refuse mode a trailing half with no leading half before it fails here.
        if (code >= 0xDC00 && code <= 0xDFFF) {
          return std::unexpected(error_at_position("lone leading surrogate in hex escape"));
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
          for (char expected : {'\\', 'u'}) {
            if (index_ >= text_.size()) {
              // At the end of the text the peek place is clamped, so it is the end of the text.
              return std::unexpected(error_at_peek("EOF while parsing a string"));
            }
            if (text_[index_] != expected) {
              // The byte that broke the pair is consumed first, so the place is after it.
              ++index_;
              return std::unexpected(error_at_position("unexpected end of hex escape"));
            }
            ++index_;
          }
          auto second = hex_escape();
          if (!second) return std::unexpected(second.error());
          // The four digits of the second escape have been consumed, so the error is placed after
          // them.
          if (*second < 0xDC00 || *second > 0xDFFF) {
            return std::unexpected(error_at_position("lone leading surrogate in hex escape"));
          }
          code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
        }
        append_utf8(out, code);
        break;
      }
      default:
        return std::unexpected(error_at_position("invalid escape"));
    }
  }
  // Raw input bytes were copied unchecked, so invalid UTF-8, such as a lone 0xFF byte, is caught
  // here and placed after the closing quote.
  if (!is_valid_utf8(out)) return std::unexpected(error_at_position("invalid unicode code point"));
  return out;
}

Result<Number> Reader::read_number(bool positive) {
  // For a negative number the caller has already consumed '-', so the token starts one byte back
  // and includes the sign.
  std::size_t start = positive ? index_ : index_ - 1;
  if (index_ >= text_.size()) return std::unexpected(error_at_position("EOF while parsing a value"));
  char first = text_[index_++];
  // A leading zero may not be followed by a digit: "01" fails, while "0" and "0.5" read.
  if (first == '0') {
    if (auto next = peek(); next && is_digit(*next)) {
      return std::unexpected(error_at_peek("invalid number"));
    }
  } else if (is_digit(first)) {
    while (auto next = peek()) {
      if (!is_digit(*next)) break;
      ++index_;
    }
  } else {
    return std::unexpected(error_at_position("invalid number"));
  }
  bool floating = false;
  // A fraction needs at least one digit, so "1." fails; the message differs between another byte
  // and the end of the text.
  if (peek() == '.') {
    floating = true;
    ++index_;
    bool any = false;
    while (auto next = peek()) {
      if (!is_digit(*next)) break;
      any = true;
      ++index_;
    }
    if (!any) {
      return std::unexpected(peek() ? error_at_peek("invalid number")
                                    : error_at_peek("EOF while parsing a value"));
    }
  }
  if (auto next = peek(); next == 'e' || next == 'E') {
    floating = true;
    ++index_;
    // The exponent needs a digit after its optional sign, so "1e" and "1e+" fail.
    if (auto sign = peek(); sign == '+' || sign == '-') ++index_;
    if (index_ >= text_.size()) return std::unexpected(error_at_position("EOF while parsing a value"));
    if (!is_digit(text_[index_++])) return std::unexpected(error_at_position("invalid number"));
    while (auto digit = peek()) {
      if (!is_digit(*digit)) break;
      ++index_;
    }
  }
  std::string token(text_.substr(start, index_ - start));
  Number number;
  // Integers are tried as u64 first; from_chars fails on overflow, so "18446744073709551616" falls
  // through to the double path.
  if (!floating) {
    std::string_view magnitude = positive ? std::string_view(token) : std::string_view(token).substr(1);
    std::uint64_t value = 0;
    auto parsed = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), value);
    bool fits = parsed.ec == std::errc() && parsed.ptr == magnitude.data() + magnitude.size();
    if (fits && positive) {
      number.kind = Number::Kind::unsigned_integer;
      number.unsigned_value = value;
      return number;
    }
    // -0 and integers below the signed range become doubles, as the server's reader does.
    if (fits && value != 0 && value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      number.kind = Number::Kind::negative_integer;
      // The magnitude may reach 2^63. 0 - value wraps in unsigned arithmetic, and the conversion
      // to int64 gives the negative number, so "-9223372036854775808" yields INT64_MIN.
      number.negative_value = static_cast<std::int64_t>(0 - value);
      return number;
    }
  }
  // Fractions, exponents and integers that did not fit are read as double. Overflow to infinity,
  // as with "1e400", fails; underflow to zero is kept.
  number.kind = Number::Kind::floating;
  number.double_value = read_double(token);
  if (std::isinf(number.double_value)) {
    return std::unexpected(error_at_position("number out of range"));
  }
  return number;
}

Result<bool> Reader::enter() {
  // remaining_depth_ counts down for each nested container. Reaching zero restores the count and
  // fails with the peek place, one byte past the opening bracket.
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return std::unexpected(error_at_peek(std::string(recursion_limit_message)));
  }
  return true;
}

std::optional<char32_t> Reader::hex_digits_at(std::size_t at) const {
  // Does not move index_; the at > size test keeps the subtraction from wrapping.
  if (at > text_.size() || text_.size() - at < 4) return std::nullopt;
  char32_t value = 0;
  for (char c : text_.substr(at, 4)) {
    const int digit = is_digit(c) ? c - '0'
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return value;
}

// Returns the next element's first byte unconsumed, or an empty optional at ']'. first is cleared
// at the first element, so a ',' is demanded only between elements.
Result<std::optional<char>> Reader::next_element(bool& first) {
  auto c = peek_after_whitespace();
  if (c == ']') return std::optional<char>();
  if (c == ',' && !first) {
    ++index_;
    c = peek_after_whitespace();
  } else if (c) {
    if (!first) return std::unexpected(error_at_peek("expected `,` or `]`"));
    first = false;
  } else {
    return std::unexpected(error_at_peek("EOF while parsing a list"));
  }
  // A ']' right after a comma, as in "[1,]", is a trailing comma.
  if (c == ']') return std::unexpected(error_at_peek("trailing comma"));
  if (!c) return std::unexpected(error_at_peek("EOF while parsing a value"));
  return c;
}

// Like next_element, but the key string is consumed whole, quotes included, and an empty optional
// means '}' was reached without consuming it.
Result<std::optional<std::string>> Reader::next_key(bool& first) {
  auto c = peek_after_whitespace();
  if (c == '}') return std::optional<std::string>();
  if (c == ',' && !first) {
    ++index_;
    c = peek_after_whitespace();
  } else if (c) {
    if (!first) return std::unexpected(error_at_peek("expected `,` or `}`"));
    first = false;
  } else {
    return std::unexpected(error_at_peek("EOF while parsing an object"));
  }
  if (c == '"') {
    ++index_;
    auto key = read_string_body();
    if (!key) return std::unexpected(key.error());
    return std::optional<std::string>(std::move(*key));
  }
  if (c == '}') return std::unexpected(error_at_peek("trailing comma"));
  if (c) return std::unexpected(error_at_peek("key must be a string"));
  return std::unexpected(error_at_peek("EOF while parsing a value"));
}

Result<bool> Reader::colon() {
  auto c = peek_after_whitespace();
  if (c == ':') {
    ++index_;
    return true;
  }
  if (c) return std::unexpected(error_at_peek("expected `:`"));
  return std::unexpected(error_at_peek("EOF while parsing an object"));
}

Result<bool> Reader::end_array() {
  auto c = peek_after_whitespace();
  if (c == ']') {
    ++index_;
    return true;
  }
  // After a ',' a following ']' is reported as a trailing comma; anything else is reported as
  // trailing characters.
  if (c == ',') {
    ++index_;
    if (peek_after_whitespace() == ']') return std::unexpected(error_at_peek("trailing comma"));
    return std::unexpected(error_at_peek("trailing characters"));
  }
  if (c) return std::unexpected(error_at_peek("trailing characters"));
  return std::unexpected(error_at_peek("EOF while parsing a list"));
}

Result<bool> Reader::end_object() {
  auto c = peek_after_whitespace();
  if (c == '}') {
    ++index_;
    return true;
  }
  if (c == ',') return std::unexpected(error_at_peek("trailing comma"));
  if (c) return std::unexpected(error_at_peek("trailing characters"));
  return std::unexpected(error_at_peek("EOF while parsing an object"));
}

// Only whitespace may follow the top-level value.
Result<bool> Reader::finish() {
  if (peek_after_whitespace()) return std::unexpected(error_at_peek("trailing characters"));
  return true;
}

// The depth check runs before '[' is consumed; the caller only peeked at it.
Result<Value> Reader::read_array() {
  if (auto entered = enter(); !entered) return std::unexpected(entered.error());
  ++index_;
  Array elements;
  bool first = true;
  std::optional<Error> failed;
  for (;;) {
    auto next = next_element(first);
    if (!next) {
      failed = next.error();
      break;
    }
    if (!*next) break;
    auto element = read_value();
    if (!element) {
      failed = element.error();
      break;
    }
    elements.push_back(std::move(*element));
  }
  // leave is called on failure paths too, pairing every successful enter.
  leave();
  auto closed = end_array();
  // An inner error takes precedence, so the closing check then only moves index_.
  if (failed) return std::unexpected(*failed);
  if (!closed) return std::unexpected(closed.error());
  return Value(std::move(elements));
}

Result<Value> Reader::read_object() {
  if (auto entered = enter(); !entered) return std::unexpected(entered.error());
  ++index_;
  Object members;
  bool first = true;
  std::optional<Error> failed;
  for (;;) {
    auto key = next_key(first);
    if (!key) {
      failed = key.error();
      break;
    }
    if (!*key) break;
    if (auto separated = colon(); !separated) {
      failed = separated.error();
      break;
    }
    auto member = read_value();
    if (!member) {
      failed = member.error();
      break;
    }
    // Repeated keys are all kept, in document order.
    members.emplace_back(std::move(**key), std::move(*member));
  }
  leave();
  auto closed = end_object();
  if (failed) return std::unexpected(*failed);
  if (!closed) return std::unexpected(closed.error());
  return Value(std::move(members));
}

Result<Value> Reader::read_value() {
  auto c = peek_after_whitespace();
  if (!c) return std::unexpected(error_at_peek("EOF while parsing a value"));
  switch (*c) {
    case 'n':
      ++index_;
      if (auto ok = read_literal_rest("ull"); !ok) return std::unexpected(ok.error());
      return Value();
    case 't':
      ++index_;
      if (auto ok = read_literal_rest("rue"); !ok) return std::unexpected(ok.error());
      return Value(true);
    case 'f':
      ++index_;
      if (auto ok = read_literal_rest("alse"); !ok) return std::unexpected(ok.error());
      return Value(false);
    case '"': {
      ++index_;
      auto text = read_string_body();
      if (!text) return std::unexpected(text.error());
      return Value(std::move(*text));
    }
    case '[':
      return read_array();
    case '{':
      return read_object();
    default:
      break;
  }
  // Numbers start with '-' or a digit; '-' is consumed here, and read_number steps back to include
  // it in the token.
  if (*c == '-' || is_digit(*c)) {
    bool positive = *c != '-';
    if (!positive) ++index_;
    auto number = read_number(positive);
    if (!number) return std::unexpected(number.error());
    switch (number->kind) {
      case Number::Kind::unsigned_integer: return Value(number->unsigned_value);
      case Number::Kind::negative_integer: return Value(number->negative_value);
      case Number::Kind::floating: return Value(number->double_value);
    }
  }
  // Any other byte, such as '+' or '.', cannot start a value.
  return std::unexpected(error_at_peek("expected value"));
}

// Reads and discards a whole value, so skipped parts get the same checks and depth limit as read
// parts.
Result<bool> Reader::skip_value() {
  auto value = read_value();
  if (!value) return std::unexpected(value.error());
  return true;
}

// Reads the value at the current place far enough to name its type, then returns an error placed
// after it. Literals, strings and numbers are consumed, so their own read errors come first. For
// '[' and '{' nothing is consumed, and the place is before the bracket.
Error Reader::invalid_type_here(std::string_view expected) {
  auto c = peek_after_whitespace();
  if (!c) return error_at_peek("EOF while parsing a value");
  std::string found;
  switch (*c) {
    case 'n':
      ++index_;
      if (auto ok = read_literal_rest("ull"); !ok) return ok.error();
      found = "null";
      break;
    case 't':
      ++index_;
      if (auto ok = read_literal_rest("rue"); !ok) return ok.error();
      found = "boolean `true`";
      break;
    case 'f':
      ++index_;
      if (auto ok = read_literal_rest("alse"); !ok) return ok.error();
      found = "boolean `false`";
      break;
    case '"': {
      ++index_;
      auto text = read_string_body();
      if (!text) return text.error();
      found = string_unexpected_text(*text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (*c == '-' || is_digit(*c)) {
        bool positive = *c != '-';
        if (!positive) ++index_;
        auto number = read_number(positive);
        if (!number) return number.error();
        found = number_unexpected_text(*number);
      } else {
        return error_at_peek("expected value");
      }
  }
  // For example: "invalid type: boolean `true`, expected " followed by the caller's expected text.
  return error_at_position("invalid type: " + found + ", expected " + std::string(expected));
}

// ---- Whole documents and writing ----

Result<Value> parse(std::string_view text, LoneSurrogates lone_surrogates) {
  Reader reader(text, lone_surrogates);
  auto value = reader.read_value();
  if (!value) return value;
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return value;
}

std::string write_compact(const Value& value) {
  std::string out;
  // Both writers share write_value; the only difference is the pretty flag.
  write_value(out, value, 0, false);
  return out;
}

std::string write_pretty(const Value& value) {
  std::string out;
  write_value(out, value, 0, true);
  return out;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned char>(c));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace vexo::json
