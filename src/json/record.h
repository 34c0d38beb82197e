#pragma once
// Schema-driven decoding of records from JSON text, with the reader's exact messages.
//
// A record type describes itself by specialising Schema:
//
//   template <> struct json::Schema<Plant> {
//     static constexpr std::string_view name = "Plant";  // messages say "struct Plant"
//     static std::vector<json::Field<Plant>> fields() {
//       return {json::required("org", &Plant::org), json::defaulted("sites", &Plant::sites),
//               json::nullable("setup_completed_at", &Plant::setup_completed_at)};
//     }
//   };
//
// and is read with json::decode<Plant>(text), written back with json::to_value(plant) (an Object
// with every key in schema order) or json::write_record(plant). Member kinds:
// - required: must be present with a value of its type (null refused);
// - nullable (a std::optional member): absent or null gives no value;
// - defaulted: absent gives the type's default ("", 0, false, empty), null is refused;
// - nullable_or_missing: nullable, and also optional in the array form (records all of whose
//   members are optional, such as a state report).
// A record is read from an object (members in any order, unknown members skipped, a known member
// twice refused) or from an array holding its members in field order. Reading stops at the first
// error in text order.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/json.h"
#include "json/reader.h"

namespace vexo::json {

template <typename T>
struct Schema;

enum class Presence { required, nullable, defaulted };

template <typename Record>
struct Field {
  std::string_view key;
  Presence presence;
  // Reads the member's value at the reader's place into the record.
  std::function<Result<bool>(Reader&, Record&)> read;
  // Gives the member its value for absence (nothing, or the default).
  std::function<void(Record&)> reset;
  // In the array form, a missing trailing element takes the value for absence instead of
  // failing the record (defaulted members, and nullable members of a record whose every member
  // is optional).
  bool absent_in_array = false;
  // The member's value as it is written back (`to_value`).
  std::function<Value(const Record&)> write;
};

template <typename T>
struct Decoder;

template <typename T>
concept HasSchema = requires { Schema<T>::name; Schema<T>::fields(); };

template <typename T>
Value to_value(const T& value);

template <typename Record, typename T>
Field<Record> required(std::string_view key, T Record::*member) {
  return {key, Presence::required,
          [member](Reader& reader, Record& record) { return Decoder<T>::read(reader, record.*member); },
          [member](Record& record) { record.*member = T{}; }, false,
          [member](const Record& record) { return to_value(record.*member); }};
}

template <typename Record, typename T>
Field<Record> nullable(std::string_view key, std::optional<T> Record::*member) {
  return {key, Presence::nullable,
          [member](Reader& reader, Record& record) {
            return Decoder<std::optional<T>>::read(reader, record.*member);
          },
          [member](Record& record) { (record.*member).reset(); }, false,
          [member](const Record& record) { return to_value(record.*member); }};
}

template <typename Record, typename T>
Field<Record> defaulted(std::string_view key, T Record::*member) {
  Field<Record> field = required(key, member);
  field.presence = Presence::defaulted;
  field.absent_in_array = true;
  return field;
}

// A nullable member that may also be missing from the array form.
template <typename Record, typename T>
Field<Record> nullable_or_missing(std::string_view key, std::optional<T> Record::*member) {
  Field<Record> field = nullable(key, member);
  field.absent_in_array = true;
  return field;
}

template <>
struct Decoder<std::string> {
  static Result<bool> read(Reader& reader, std::string& out) {
    auto c = reader.peek_after_whitespace();
    if (!c) return std::unexpected(reader.error_at_peek("EOF while parsing a value"));
    if (*c != '"') return std::unexpected(reader.invalid_type_here("a string"));
    reader.advance();
    auto text = reader.read_string_body();
    if (!text) return std::unexpected(text.error());
    out = std::move(*text);
    return true;
  }
};

template <>
struct Decoder<bool> {
  static Result<bool> read(Reader& reader, bool& out) {
    auto c = reader.peek_after_whitespace();
    if (!c) return std::unexpected(reader.error_at_peek("EOF while parsing a value"));
    if (*c != 't' && *c != 'f') return std::unexpected(reader.invalid_type_here("a boolean"));
    reader.advance();
    auto ok = reader.read_literal_rest(*c == 't' ? "rue" : "alse");
    if (!ok) return ok;
    out = *c == 't';
    return true;
  }
};

template <>
struct Decoder<std::uint64_t> {
  static Result<bool> read(Reader& reader, std::uint64_t& out) {
    auto c = reader.peek_after_whitespace();
    if (!c) return std::unexpected(reader.error_at_peek("EOF while parsing a value"));
    bool positive = *c != '-';
    if (positive && !(*c >= '0' && *c <= '9')) return std::unexpected(reader.invalid_type_here("u64"));
    if (!positive) reader.advance();
    auto number = reader.read_number(positive);
    if (!number) return std::unexpected(number.error());
    switch (number->kind) {
      case Number::Kind::unsigned_integer:
        out = number->unsigned_value;
        return true;
      case Number::Kind::negative_integer:
        return std::unexpected(reader.error_at_position(
            "invalid value: " + number_unexpected_text(*number) + ", expected u64"));
      case Number::Kind::floating:
        break;
    }
    return std::unexpected(reader.error_at_position(
        "invalid type: " + number_unexpected_text(*number) + ", expected u64"));
  }
};

// Any JSON value, kept as it is.
template <>
struct Decoder<Value> {
  static Result<bool> read(Reader& reader, Value& out) {
    auto value = reader.read_value();
    if (!value) return std::unexpected(value.error());
    out = std::move(*value);
    return true;
  }
};

template <typename T>
struct Decoder<std::optional<T>> {
  static Result<bool> read(Reader& reader, std::optional<T>& out) {
    if (reader.peek_after_whitespace() == 'n') {
      reader.advance();
      auto ok = reader.read_literal_rest("ull");
      if (!ok) return ok;
      out.reset();
      return true;
    }
    T value{};
    auto ok = Decoder<T>::read(reader, value);
    if (!ok) return ok;
    out = std::move(value);
    return true;
  }
};

template <typename T>
struct Decoder<std::vector<T>> {
  static Result<bool> read(Reader& reader, std::vector<T>& out) {
    auto c = reader.peek_after_whitespace();
    if (!c) return std::unexpected(reader.error_at_peek("EOF while parsing a value"));
    if (*c != '[') return std::unexpected(reader.invalid_type_here("a sequence"));
    if (auto entered = reader.enter(); !entered) return entered;
    reader.advance();
    out.clear();
    bool first = true;
    std::optional<Error> failed;
    for (;;) {
      auto next = reader.next_element(first);
      if (!next) {
        failed = next.error();
        break;
      }
      if (!*next) break;
      T element{};
      if (auto ok = Decoder<T>::read(reader, element); !ok) {
        failed = ok.error();
        break;
      }
      out.push_back(std::move(element));
    }
    reader.leave();
    auto closed = reader.end_array();
    if (failed) return std::unexpected(*failed);
    return closed;
  }
};

template <HasSchema Record>
struct Decoder<Record> {
  static Result<bool> read(Reader& reader, Record& out) {
    static const std::vector<Field<Record>> fields = Schema<Record>::fields();
    const std::string struct_name = "struct " + std::string(Schema<Record>::name);
    auto c = reader.peek_after_whitespace();
    if (!c) return std::unexpected(reader.error_at_peek("EOF while parsing a value"));
    if (*c != '{' && *c != '[') return std::unexpected(reader.invalid_type_here(struct_name));
    if (auto entered = reader.enter(); !entered) return entered;
    reader.advance();

    std::optional<Error> failed;
    // Errors about the record as a whole are placed after its closing bracket.
    bool place_after_close = false;
    if (*c == '{') {
      std::vector<bool> seen(fields.size(), false);
      bool first = true;
      for (;;) {
        auto key = reader.next_key(first);
        if (!key) {
          failed = key.error();
          break;
        }
        if (!*key) break;
        std::size_t index = 0;
        while (index < fields.size() && fields[index].key != **key) ++index;
        if (index < fields.size() && seen[index]) {
          failed = Error{"duplicate field `" + **key + "`"};
          place_after_close = true;
          break;
        }
        if (auto separated = reader.colon(); !separated) {
          failed = separated.error();
          break;
        }
        auto ok = index < fields.size() ? fields[index].read(reader, out) : reader.skip_value();
        if (!ok) {
          failed = ok.error();
          break;
        }
        if (index < fields.size()) seen[index] = true;
      }
      for (std::size_t i = 0; !failed && i < fields.size(); ++i) {
        if (seen[i]) continue;
        if (fields[i].presence == Presence::required) {
          failed = Error{"missing field `" + std::string(fields[i].key) + "`"};
          place_after_close = true;
        } else {
          fields[i].reset(out);
        }
      }
      reader.leave();
      auto closed = reader.end_object();
      if (!failed && !closed) failed = closed.error();
    } else {
      bool first = true;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        auto next = reader.next_element(first);
        if (!next) {
          failed = next.error();
          break;
        }
        if (!*next) {
          if (fields[i].absent_in_array) {
            fields[i].reset(out);
            continue;
          }
          // The server's reader counts in the singular for a one-member record.
          failed = Error{"invalid length " + std::to_string(i) + ", expected " + struct_name +
                         " with " + std::to_string(fields.size()) +
                         (fields.size() == 1 ? " element" : " elements")};
          place_after_close = true;
          break;
        }
        if (auto ok = fields[i].read(reader, out); !ok) {
          failed = ok.error();
          break;
        }
      }
      reader.leave();
      auto closed = reader.end_array();
      if (!failed && !closed) failed = closed.error();
    }
    if (failed) {
      if (place_after_close) {
        Error placed = reader.error_at_position(failed->message);
        return std::unexpected(placed);
      }
      return std::unexpected(*failed);
    }
    return true;
  }
};

// Reads a whole text as one T: only white space may follow it.
template <typename T>
Result<T> decode(std::string_view text) {
  Reader reader(text);
  T value{};
  if (auto ok = Decoder<T>::read(reader, value); !ok) return std::unexpected(ok.error());
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return value;
}

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// A member or record as it is written back: a record becomes an object with every key of its
// schema in schema order (null for an absent nullable, defaults written out), a vector an array.
template <typename T>
Value to_value(const T& value) {
  if constexpr (HasSchema<T>) {
    static const std::vector<Field<T>> fields = Schema<T>::fields();
    Object object;
    object.reserve(fields.size());
    for (const auto& field : fields) object.emplace_back(std::string(field.key), field.write(value));
    return object;
  } else if constexpr (IsOptional<T>::value) {
    return value ? to_value(*value) : Value();
  } else if constexpr (IsVector<T>::value) {
    Array array;
    array.reserve(value.size());
    for (const auto& element : value) array.push_back(to_value(element));
    return array;
  } else {
    return Value(value);
  }
}

// A record as compact JSON text, keys in schema order.
template <HasSchema Record>
std::string write_record(const Record& record) {
  return write_compact(to_value(record));
}

// For writers: an optional value as itself or null.
template <typename T>
Value nullable_value(const std::optional<T>& value) {
  return value ? Value(*value) : Value();
}

}  // namespace vexo::json
