/*
 * Checks normalize_invite_code against inputs it must normalise and inputs it must refuse. It also
 * checks parse_command_line against argument lists for --tray and the last valid invite.
 */
#include "args/invite_code.h"

#include <gtest/gtest.h>

namespace vexo {
namespace {

TEST(NormalizeInviteCode, AcceptsLooseForms) {
  struct Case {
    std::string input;
    std::string code;
  };
  // U+00A0 and U+3000 are dropped because is_white_space lists them, and "2345-67AZ" shows the
  // digits 2 to 7 pass unchanged.
  const Case cases[] = {
      {"abcd-efgh", "ABCD-EFGH"},
      {"  ABCD EFGH \n", "ABCD-EFGH"},
      {"\tab\r\ncd-\tef gh", "ABCD-EFGH"},
      {"ABCDEFGH", "ABCD-EFGH"},
      {"AB-CD-EF-GH", "ABCD-EFGH"},
      {"ABCD\u00A0EFGH", "ABCD-EFGH"},
      {"ABCD\u3000EFGH", "ABCD-EFGH"},
      {"2345-67AZ", "2345-67AZ"},
  };
  for (const auto& c : cases) {
    // Streaming the input names the failing case in the test output.
    EXPECT_EQ(normalize_invite_code(c.input), c.code) << c.input;
  }
}

TEST(NormalizeInviteCode, RefusesWhatDoesNotFit) {
  // Covers wrong lengths, the digits 0, 1, 8 and 9, dash-like U+2013 and U+2212 that are not the
  // ASCII hyphen, a non-ASCII letter, an underscore, and a 0xFF byte that is not UTF-8.
  const std::string refused[] = {
      "",           "ABCD-EFG",         "ABCD-EFGHI",   "ABCD-EFG1", "ABCD-EFG8",
      "ABCD-EFG9",  "ABCD-EFG0",        "ABCD\u2013EFGH", "ABCD\u2212EFGH",
      "\u00E4BCD-EFGH", "ABCD_EFGH",    std::string("ABCD\xFF" "EFGH"),
  };
  for (const auto& input : refused) {
    EXPECT_EQ(normalize_invite_code(input), std::nullopt) << input;
  }
}

TEST(CommandLine, ReadsTrayAndTheLastValidInvite) {
  struct Case {
    std::vector<std::string> arguments;
    bool tray;
    std::optional<std::string> invite;
  };
  // Matching is exact and case-sensitive, so "--TRAY", "--tray=1", "-tray" and "--Invite" are
  // ignored. A later unfit invite does not replace an earlier valid one.
  const Case cases[] = {
      {{}, false, std::nullopt},
      {{"--tray", "--tray"}, true, std::nullopt},
      {{"--invite", "abcd-efgh"}, false, "ABCD-EFGH"},
      {{"--invite=abcdefgh"}, false, "ABCD-EFGH"},
      {{"--invite", "ABCD-EFGH", "--invite", "nope"}, false, "ABCD-EFGH"},
      {{"--invite", "nope", "--invite=wxyz-2345"}, false, "WXYZ-2345"},
      // "--invite" consumes the next argument, whatever it is.
      {{"--invite", "--tray"}, false, std::nullopt},
      {{"--invite"}, false, std::nullopt},
      {{"--invite="}, false, std::nullopt},
      {{"--TRAY", "--tray=1", "-tray", "--Invite", "ABCD-EFGH"}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    CommandLine line = parse_command_line(c.arguments);
    EXPECT_EQ(line.tray, c.tray);
    EXPECT_EQ(line.invite, c.invite);
  }
}

}  // namespace
}  // namespace vexo
