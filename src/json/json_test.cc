/*
 * Tests that pin down the JSON layer's visible behaviour through parse, write_compact,
 * write_pretty and unexpected_value_text. Most tests are tables: each case goes through one call
 * and its result is compared as text. A changed message, column or spelling of a number therefore
 * fails the test. The error cases follow the reader's placement rule. Errors found by peeking name
 * the next byte, and errors about a consumed value name its last byte.
 */
#include "json/json.h"
#include "json/reader.h"

#include <gtest/gtest.h>

#include <clocale>
#include <random>

namespace vexo::json {
namespace {

// Turns a parse result into one comparable string: "ok" on success, otherwise the error's full
// text with its place. A case that parses when it should not then shows a readable difference.
std::string error_text(std::string_view text) {
  auto parsed = parse(text);
  return parsed ? "ok" : parsed.error().text();
}

TEST(Parse, SyntaxErrorsNameTheirPlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{\n  \"a\": 1\n}\n]", "trailing characters at line 4 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e999", "number out of range at line 1 column 5"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {std::string(200, '['), "recursion limit exceeded at line 1 column 128"},
  };
  // The case text is streamed after each failure so a broken row can be identified.
  for (const auto& c : cases) EXPECT_EQ(error_text(c.text), c.error) << c.text;
}

TEST(Parse, LoneSurrogatesReadAsTheReplacementCharacterWhenAsked) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string read;
  };
  // Each lone half, leading or trailing, becomes one replacement. This holds before a plain
  // character, before an escape, at the end, and for two halves in reverse order.
  const Case cases[] = {
      {R"("\uD800")", replacement},
      {R"("\udc00")", replacement},
      {R"("a\uD800")", "a" + replacement},
      {R"("\uD800x")", replacement + "x"},
      {R"("\uD800\u0041")", replacement + "A"},
      {R"("\uD800\n")", replacement + "\n"},
      {R"("\uDE00\uD83D")", replacement + replacement},
      // The leading surrogate that has its partner behind it still pairs.
      {R"("\uD800\uD83D\uDE00")", replacement + "\xF0\x9F\x98\x80"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    // Replacement is opt-in through LoneSurrogates::replace. The default parse refuses the same
    // texts, as the check below confirms.
    auto value = parse(c.text, LoneSurrogates::replace);
    ASSERT_TRUE(value) << c.text << ": " << value.error().text();
    EXPECT_EQ(value->as_string(), c.read) << c.text;
    // The server's reader refuses them, and so do the reads of its replies.
    if (c.read.find(replacement) != std::string::npos) {
      EXPECT_FALSE(parse(c.text)) << c.text;
    }
  }
  // Keys are read as strings too, so a lone surrogate in a key is replaced as well. as_object
  // keeps members in order, so element 0 is the only key.
  auto key = parse(R"({"\uDBFF":1})", LoneSurrogates::replace);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->as_object()[0].first, replacement);
  // What is broken for another reason stays broken.
  EXPECT_EQ(parse(R"("\uD800\u12")", LoneSurrogates::replace).error().text(),
            "EOF while parsing a string at line 1 column 12");
  EXPECT_EQ(parse(R"("\uD800\uZZZZ")", LoneSurrogates::replace).error().text(),
            "invalid escape at line 1 column 13");
}

// Each number keeps the kind it was written as. The largest u64 stays unsigned and the smallest
// i64 stays negative. One past the u64 range becomes a double, and so does -0, because an integer
// cannot keep its sign.
TEST(Parse, ReadsValuesExactly) {
  auto value = parse(R"( {"u":18446744073709551615,"n":-9223372036854775808,"d":1.5,)"
                     R"("big":18446744073709551616,"z":-0,"s":"\u00e4\ud83d\ude00\n","a":[true,false,null],)"
                     R"("k":1,"k":2} )");
  ASSERT_TRUE(value) << value.error().text();
  EXPECT_EQ(value->find("u")->as_unsigned(), 18446744073709551615ull);
  EXPECT_EQ(value->find("n")->as_negative(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(value->find("d")->as_double(), 1.5);
  EXPECT_TRUE(value->find("big")->is_double());
  EXPECT_TRUE(value->find("z")->is_double());
  EXPECT_EQ(value->find("s")->as_string(), "ä\xF0\x9F\x98\x80\n");
  EXPECT_EQ(value->find("a")->as_array().size(), 3u);
  // Repeated keys are kept in order; find gives the last.
  EXPECT_EQ(value->find("k")->as_unsigned(), 2u);
  // Nine members: u, n, d, big, z, s, a and both k entries.
  EXPECT_EQ(value->as_object().size(), 9u);
}

TEST(Write, CompactAndPrettyForms) {
  Value value = Object{
      {"s", "q\"\\\b\f\n\r\t\x01\x1f\x7f·"},
      {"e", Object{}},
      {"l", Array{}},
      {"n", Array{Value(1), Value(-2), Value(nullptr), Value(true)}},
      {"o", Object{{"x", Value(18446744073709551615ull)}}},
  };
  EXPECT_EQ(write_compact(value),
            R"({"s":"q\"\\\b\f\n\r\t\u0001\u001f)" "\x7f·" R"(","e":{},"l":[],"n":[1,-2,null,true],)"
            R"("o":{"x":18446744073709551615}})");
  // Pretty form indents two spaces per level and writes ": " after keys. Empty containers stay on
  // one line as {} and [].
  EXPECT_EQ(write_pretty(value),
            "{\n"
            "  \"s\": \"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f·\",\n"
            "  \"e\": {},\n"
            "  \"l\": [],\n"
            "  \"n\": [\n"
            "    1,\n"
            "    -2,\n"
            "    null,\n"
            "    true\n"
            "  ],\n"
            "  \"o\": {\n"
            "    \"x\": 18446744073709551615\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_pretty(Object{}), "{}");
}

TEST(Write, DoublesInTheirShortestForm) {
  struct Case {
    double value;
    std::string text;
  };
  // A ".0" is added when the digits look like an integer. Plain notation runs up to 1e15 and down
  // to 0.00001; the 1e16 and 1e-6 cases switch to an exponent. The largest double keeps all 17
  // digits, and -0.0 keeps its sign.
  const Case cases[] = {
      {1.0, "1.0"},          {0.1, "0.1"},         {-2.5, "-2.5"},
      {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e-7, "1.5e-7"},
      {0.0001, "0.0001"},    {1e-5, "0.00001"},    {1e-6, "1e-6"},
      {123456.789, "123456.789"}, {-0.0, "-0.0"},  {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_compact(Value(c.value)), c.text) << c.value;
  // Infinity has no JSON form and is written as null.
  EXPECT_EQ(write_compact(Value(std::numeric_limits<double>::infinity())), "null");
}

TEST(UnexpectedValueText, NamesAValueAsTheReaderDoes) {
  struct Case {
    Value value;
    std::string text;
  };
  const Case cases[] = {
      {Value(), "null"},
      {Value(true), "boolean `true`"},
      {Value(false), "boolean `false`"},
      {Value(std::uint64_t{5}), "integer `5`"},
      {Value(std::int64_t{-1}), "integer `-1`"},
      {Value(80.0), "floating point `80.0`"},
      {Value(1e20), "floating point `100000000000000000000.0`"},
      {Value(2.5e-7), "floating point `0.00000025`"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "floating point `NaN`"},
      {Value("a\"b\n"), "string \"a\\\"b\\n\""},
      {Value("\u200b"), "string \"\\u{200b}\""},
      {Value(Array{}), "sequence"},
      {Value(Object{}), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(unexpected_value_text(c.value), c.text) << c.text;
}

TEST(Write, RoundTripsWhatItReads) {
  // The text holds a NUL escape, a large exponent, a double that needs 17 digits and a repeated
  // key "a". Equality after both the compact and the pretty round trip shows that writing keeps
  // all of them.
  const std::string text =
      R"({"a":[1,-1,2.5,1e300,"x\u0000y",{"b":null}],"c":true,"a":false,"d":0.30000000000000004})";
  auto value = parse(text);
  ASSERT_TRUE(value);
  auto again = parse(write_compact(*value));
  ASSERT_TRUE(again);
  EXPECT_EQ(*value, *again);
  EXPECT_EQ(*parse(write_pretty(*value)), *value);
}

TEST(Parse, TruncatedDocumentsFailCleanly) {
  const std::string text =
      R"({"plant":{"org":{"id":"o","name":"Ä \"q\"","n":[1,2.5e3,-3,true,null]},"sites":[]}})";
  // Every proper prefix of a valid document must fail with an EOF error rather than another syntax
  // error. Length 0 is the empty text.
  for (std::size_t length = 0; length < text.size(); ++length) {
    auto parsed = parse(text.substr(0, length));
    ASSERT_FALSE(parsed) << length;
    EXPECT_NE(parsed.error().message.find("EOF"), std::string::npos)
        << length << ": " << parsed.error().text();
  }
  // The fixed seed 7 makes the 500 single-byte changes the same on every run. Results are ignored,
  // so only a crash fails here.
  std::mt19937 random(7);
  for (int round = 0; round < 500; ++round) {
    std::string mangled = text;
    mangled[random() % mangled.size()] = static_cast<char>(random() % 256);
    (void)parse(mangled);  // must not crash, whatever it says
  }
}

// The window toolkit puts the process in the user's locale; a decimal comma there must not change
// how "1.5" reads.
TEST(Parse, NumbersReadTheSameUnderADecimalCommaLocale) {
  // The name is copied into a std::string because the pointer setlocale returns may be overwritten
  // by the next setlocale call.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  const char* chosen = nullptr;
  // Keeps the first locale that setlocale accepts; a null return means that locale is not
  // installed.
  for (const char* name : {"es_ES.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
    if ((chosen = std::setlocale(LC_NUMERIC, name))) break;
  }
  if (!chosen) GTEST_SKIP() << "no locale with a decimal comma is installed";
  auto value = parse("[1.5,0.25,1.5e-7,-2.5E3]");
  // The locale is restored before any assertion, because ASSERT_TRUE returns early and would
  // otherwise leave later tests in the comma locale.
  std::setlocale(LC_NUMERIC, previous.c_str());
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, Value(Array{Value(1.5), Value(0.25), Value(1.5e-7), Value(-2500.0)}));
}

}  // namespace
}  // namespace vexo::json
