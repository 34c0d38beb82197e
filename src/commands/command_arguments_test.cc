/*
 * Tests the readers' success values and the exact failure text each one produces. The second test
 * runs a table of cases through one reader, chosen by a letter. Every case uses the command name
 * set_port and the key port, so the message prefix stays fixed and only the reason part differs.
 */
#include "commands/command_table.h"

#include <gtest/gtest.h>

namespace vexo {
namespace {

// The parse result is dereferenced without a check, so every input literal here must be valid
// JSON.
json::Value parsed(std::string_view text) { return *json::parse(text); }

TEST(CommandArguments, ReadsEachTypeAndIgnoresUnknownKeys) {
  // 4294967295 is the largest value unsigned32 accepts. The "extra" array is never read, which
  // shows that unknown keys do not cause failures.
  CommandArguments arguments(
      "c", parsed(R"({"name":"x","none":null,"port":4294967295,"on":false,"extra":[1]})"));
  EXPECT_EQ(arguments.text("name"), "x");
  EXPECT_EQ(arguments.optional_text("name").value(), std::optional<std::string>("x"));
  EXPECT_EQ(arguments.optional_text("none").value(), std::nullopt);
  EXPECT_EQ(arguments.optional_text("absent").value(), std::nullopt);
  EXPECT_EQ(arguments.unsigned32("port"), 4294967295u);
  EXPECT_EQ(arguments.boolean("on"), false);
}

TEST(CommandArguments, ReportsTheKeyTheCommandAndTheReadersReason) {
  struct Case {
    std::string_view arguments;
    char type;  // t text, o optional text, u unsigned 32-bit, b bool
    std::string_view message;
  };
  // The cases separate "invalid value" (-1 and 4294967296, which are integers out of range) from
  // "invalid type" (80.0 counts as floating point, not integer). They also show that null fails
  // text and boolean, while optional_text accepts it.
  const Case cases[] = {
      {R"({})", 'u', "invalid args `port` for command `set_port`: command set_port missing required key port"},
      {R"({"port":null})", 'u', "invalid args `port` for command `set_port`: invalid type: null, expected u32"},
      {R"({"port":-1})", 'u', "invalid args `port` for command `set_port`: invalid value: integer `-1`, expected u32"},
      {R"({"port":80.5})", 'u', "invalid args `port` for command `set_port`: invalid type: floating point `80.5`, expected u32"},
      {R"({"port":80.0})", 'u', "invalid args `port` for command `set_port`: invalid type: floating point `80.0`, expected u32"},
      {R"({"port":4294967296})", 'u', "invalid args `port` for command `set_port`: invalid value: integer `4294967296`, expected u32"},
      {R"({"port":"x"})", 'u', "invalid args `port` for command `set_port`: invalid type: string \"x\", expected u32"},
      {R"({"port":true})", 'u', "invalid args `port` for command `set_port`: invalid type: boolean `true`, expected u32"},
      {R"({"port":[]})", 'u', "invalid args `port` for command `set_port`: invalid type: sequence, expected u32"},
      {R"({"port":{}})", 'u', "invalid args `port` for command `set_port`: invalid type: map, expected u32"},
      {R"({"port":null})", 't', "invalid args `port` for command `set_port`: invalid type: null, expected a string"},
      {R"({})", 't', "invalid args `port` for command `set_port`: command set_port missing required key port"},
      {R"({"port":5})", 'o', "invalid args `port` for command `set_port`: invalid type: integer `5`, expected a string"},
      {R"({"port":"yes"})", 'b', "invalid args `port` for command `set_port`: invalid type: string \"yes\", expected a boolean"},
      {R"({"port":null})", 'b', "invalid args `port` for command `set_port`: invalid type: null, expected a boolean"},
  };
  for (const auto& test : cases) {
    CommandArguments arguments("set_port", parsed(test.arguments));
    std::string error;
    switch (test.type) {
      case 't': error = arguments.text("port").error(); break;
      // The only optional_text case uses a wrong type, since an absent or null key would succeed
      // and have no error to read.
      case 'o': error = arguments.optional_text("port").error(); break;
      case 'u': error = arguments.unsigned32("port").error(); break;
      case 'b': error = arguments.boolean("port").error(); break;
    }
    // Streaming the input and the reader letter identifies which row failed.
    EXPECT_EQ(error, test.message) << test.arguments << " as " << test.type;
  }
}

}  // namespace
}  // namespace vexo
