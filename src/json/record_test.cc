/*
 * Tests for schema-driven record decoding and writing. Small record types cover each member kind:
 * required strings, a nullable code, a defaulted timezone, nested records and vectors, defaulted
 * counters, an all-optional state and a one-member listing. The Schema specialisations sit in
 * vexo::json outside the anonymous namespace, because an explicit specialisation cannot be
 * declared in a namespace nested inside the template's own. The tests compare decoded members or
 * exact error texts with their places, then check the key order and round trip of write_record.
 */
#include "json/record.h"

#include <gtest/gtest.h>

namespace vexo::json {
namespace {

struct Site {
  std::string id;
  std::string name;
  std::optional<std::string> code;
  std::string timezone;
};

// Nests a Site and a vector of Sites so that errors inside inner objects and arrays show their own
// places.
struct Plant {
  Site org;
  std::vector<Site> sites;
};

// Absent members are reset to T{}, which gives the same values as these initialisers.
struct Counters {
  std::uint64_t count = 0;
  bool on = false;
  std::vector<std::string> tags;
  std::optional<std::uint64_t> at;
};

struct State {
  std::optional<std::uint64_t> last;
  std::optional<std::string> target;
};

struct Listing {
  std::vector<Site> sites;
};

}  // namespace

template <>
struct Schema<Site> {
  static constexpr std::string_view name = "Site";
  static std::vector<Field<Site>> fields() {
    // Four fields in this order, so the array form fills id, name, code, timezone and names "4
    // elements" in length errors.
    return {required("id", &Site::id), required("name", &Site::name), nullable("code", &Site::code),
            defaulted("timezone", &Site::timezone)};
  }
};

template <>
struct Schema<Plant> {
  static constexpr std::string_view name = "Plant";
  static std::vector<Field<Plant>> fields() {
    return {required("org", &Plant::org), required("sites", &Plant::sites)};
  }
};

template <>
struct Schema<Counters> {
  static constexpr std::string_view name = "Counters";
  static std::vector<Field<Counters>> fields() {
    // at is only nullable, not nullable_or_missing. In the array form it is therefore the one
    // member that cannot be missing, which is why "[]" fails at index 3.
    return {defaulted("count", &Counters::count), defaulted("on", &Counters::on),
            defaulted("tags", &Counters::tags), nullable("at", &Counters::at)};
  }
};

template <>
struct Schema<State> {
  static constexpr std::string_view name = "State";
  static std::vector<Field<State>> fields() {
    // Both members may be missing from the array form, so even "[]" decodes.
    return {nullable_or_missing("last", &State::last), nullable_or_missing("target", &State::target)};
  }
};

template <>
struct Schema<Listing> {
  static constexpr std::string_view name = "Listing";
  static std::vector<Field<Listing>> fields() { return {required("sites", &Listing::sites)}; }
};

namespace {

template <typename T>
std::string error_of(std::string_view text) {
  auto decoded = decode<T>(text);
  return decoded ? "ok" : decoded.error().text();
}

TEST(Record, ReadsEachMemberKind) {
  // The unknown key x appears twice with different values and is skipped both times, because only
  // known fields are checked for duplicates. The absent code becomes nullopt and the absent
  // timezone the empty default.
  auto site = decode<Site>(R"({"name":"Main","x":[1,{"y":2}],"id":"s1","x":null})");
  ASSERT_TRUE(site) << site.error().text();
  EXPECT_EQ(site->id, "s1");
  EXPECT_EQ(site->name, "Main");
  EXPECT_EQ(site->code, std::nullopt);
  EXPECT_EQ(site->timezone, "");

  auto full = decode<Site>(R"({"id":"s","name":"n","code":null,"timezone":"UTC"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->timezone, "UTC");

  auto counters = decode<Counters>(R"({"count":18446744073709551615,"tags":["a","b"],"at":null})");
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->count, 18446744073709551615ull);
  EXPECT_FALSE(counters->on);
  EXPECT_EQ(counters->tags, (std::vector<std::string>{"a", "b"}));
}

TEST(Record, ArrayFormTakesMembersInOrder) {
  // Three elements fill id, name and code; the missing fourth is defaulted and reset to empty.
  auto site = decode<Site>(R"(["s1","Main","C1"])");
  ASSERT_TRUE(site) << site.error().text();
  EXPECT_EQ(site->code, "C1");
  EXPECT_EQ(site->timezone, "");
  auto counters = decode<Counters>("[]");
  EXPECT_EQ(error_of<Counters>("[]"), "invalid length 3, expected struct Counters with 4 elements at line 1 column 2");
  EXPECT_EQ(error_of<State>("[]"), "ok");
  // One element fills last, and the missing target is allowed.
  EXPECT_EQ(error_of<State>("[5]"), "ok");
}

TEST(Record, ReaderMessages) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Missing fields are placed after the consumed closing brace: column 2 for {} and column 10 for
  // the one-member object. A duplicate is placed at the end of the repeated key, column 14. A
  // scalar of the wrong type is consumed first (the 5 at column 7, null ending at 10). A map or
  // sequence is not consumed, so it names the colon at column 6. A fifth array element counts as
  // trailing characters, not as a length error.
  const Case cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":"a"})", "missing field `name` at line 1 column 10"},
      {R"({"id":"a","id":"b","name":"n"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":5,"name":"n"})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":null,"name":"n"})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"a","name":"n","timezone":null})",
       "invalid type: null, expected a string at line 1 column 36"},
      {R"({"id":{},"name":"n"})", "invalid type: map, expected a string at line 1 column 6"},
      {R"({"id":[1],"name":"n"})", "invalid type: sequence, expected a string at line 1 column 6"},
      {R"("a\"b\n")", R"(invalid type: string "a\"b\n", expected struct Site at line 1 column 8)"},
      {R"("x")", R"(invalid type: string "x", expected struct Site at line 1 column 3)"},
      {R"(["a"])", "invalid length 1, expected struct Site with 4 elements at line 1 column 5"},
      {R"(["a","b",null,"z",1])", "trailing characters at line 1 column 19"},
      {R"(["a","b",null,"z",])", "trailing comma at line 1 column 19"},
      {R"({"id":"a","name":"n"} x)", "trailing characters at line 1 column 23"},
      {R"({"id":"a","name":"n")", "EOF while parsing an object at line 1 column 20"},
      {"", "EOF while parsing a value at line 1 column 0"},
      // A type error before a later syntax error is reported first, as a streaming reader does.
      {R"({"id":1, garbage)", "invalid type: integer `1`, expected a string at line 1 column 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Site>(c.text), c.error) << c.text;
}

TEST(Record, NestedErrorsArePlacedInsideTheirObject) {
  // The missing name is placed at the inner object's closing brace, column 17, not at the end of
  // the outer object.
  EXPECT_EQ(error_of<Plant>(R"({"org":{"id":"o"},"sites":[]})"),
            "missing field `name` at line 1 column 17");
  // The second element of sites is the 3 at column 61, and it is reported as not being a Site.
  EXPECT_EQ(error_of<Plant>(R"({"org":{"id":"o","name":"n"},"sites":[{"id":"s","name":"m"},3]})"),
            "invalid type: integer `3`, expected struct Site at line 1 column 61");
  EXPECT_EQ(error_of<Plant>(R"({"org":{"id":"o","name":"n"},"sites":{}})"),
            "invalid type: map, expected a sequence at line 1 column 37");
  EXPECT_EQ(error_of<Plant>("{\n  \"org\": {\n    \"id\": 7\n  }\n}"),
            "invalid type: integer `7`, expected a string at line 3 column 11");
}

TEST(Record, UnsignedIntegers) {
  struct Case {
    std::string number;
    std::string error;
  };
  // Each number follows {"count": which is 9 bytes. So -1 ends at column 11, 1.0 at column 12, and
  // the 20-digit number at column 29. One past the u64 maximum reads as a double shown as
  // 18446744073709552000.0. -1 is an invalid value rather than an invalid type, because it is an
  // integer of the wrong sign.
  const Case cases[] = {
      {"0", "ok"},
      {"18446744073709551615", "ok"},
      {"18446744073709551616",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 29"},
      {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 11"},
      {"1.0", "invalid type: floating point `1.0`, expected u64 at line 1 column 12"},
      {"1.5", "invalid type: floating point `1.5`, expected u64 at line 1 column 12"},
      {"1e2", "invalid type: floating point `100.0`, expected u64 at line 1 column 12"},
      {"2.5e-7", "invalid type: floating point `0.00000025`, expected u64 at line 1 column 15"},
      {"true", "invalid type: boolean `true`, expected u64 at line 1 column 13"},
      {"\"7\"", R"(invalid type: string "7", expected u64 at line 1 column 12)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<Counters>(R"({"count":)" + c.number + "}"), c.error) << c.number;
  }
}

TEST(Record, OneMemberRecordsCountInTheSingular) {
  EXPECT_EQ(error_of<Listing>("[]"),
            "invalid length 0, expected struct Listing with 1 element at line 1 column 2");
  // The first element fills sites with an empty vector; the second is trailing and is reported
  // inside the array.
  EXPECT_EQ(error_of<Listing>(R"([[],[]])"), "trailing characters at line 1 column 5");
}

TEST(Record, QuotedStringsShowInvisibleCharactersEscaped) {
  // NUL, U+0085 and U+200B are escaped; "ä" stays as it is.
  EXPECT_EQ(error_of<Site>("\"a\\u0000\xc2\x85\xe2\x80\x8b\xc3\xa4\""),
            "invalid type: string \"a\\0\\u{85}\\u{200b}\xc3\xa4\", expected struct Site at line 1 "
            "column 16");
}

TEST(Record, WritesEveryKeyInSchemaOrder) {
  // The input keys come in the wrong order and include an unknown extra. The written form follows
  // schema order, drops extra, and writes the absent code as null and the absent timezone as "".
  auto plant = decode<Plant>(
      R"({"sites":[{"name":"Main","id":"s1","extra":1}],"org":{"id":"o","name":"Q\"","code":"C"}})");
  ASSERT_TRUE(plant) << plant.error().text();
  EXPECT_EQ(write_record(*plant),
            R"({"org":{"id":"o","name":"Q\"","code":"C","timezone":""},)"
            R"("sites":[{"id":"s1","name":"Main","code":null,"timezone":""}]})");
  Counters counters;
  counters.count = 18446744073709551615ull;
  counters.tags = {"a"};
  // on and at were never set, yet their keys are written, as false and null.
  EXPECT_EQ(write_record(counters), R"({"count":18446744073709551615,"on":false,"tags":["a"],"at":null})");
  // What is written reads back to the same record.
  auto again = decode<Counters>(write_record(counters));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->count, counters.count);
  EXPECT_EQ(again->tags, counters.tags);
  // A default Listing still writes its required key, holding an empty array.
  EXPECT_EQ(to_value(Listing{}), Value(Object{{"sites", Array{}}}));
}

}  // namespace
}  // namespace vexo::json
