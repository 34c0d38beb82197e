/*
 * Checks the stored files' rules through their public functions: which settings, trust-pin and
 * station-node texts are read, taken in part or refused; the exact bytes each serializer writes;
 * the whole-file write through the ".tmp" sibling; and that a station node lands both in Shared
 * and in a protected file. Each test uses a fresh temporary folder, set up and read back with the
 * two local helpers.
 */
#include "state/stored_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "state/shared.h"
#include "platform/platform.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace vexo {
namespace {

// Reads in binary mode, so the expected strings are compared byte for byte with no newline
// translation.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Creates the parent folders first, so a test can place a file in a folder that does not exist
// yet.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Each case gives the input text, the three known members expected after parsing, and the unknown
// keys kept in `other`, listed in the map's key order.
TEST(Settings, ReadingRules) {
  struct Case {
    std::string text;
    std::optional<std::string> task;
    std::optional<std::uint16_t> port;
    std::optional<bool> autostart;
    std::vector<std::string> kept;
  };
  // Two kinds of failure show here: a bad value for port or autostart drops only that member and
  // keeps the rest, while a wrong type for setup_task_id, a repeated known key, a byte-order mark,
  // trailing text or a non-object drops everything.
  const Case cases[] = {
      {"{}", {}, {}, {}, {}},
      {R"( {"setup_task_id":"wo-1","port":8421,"autostart":true} )", "wo-1", 8421, true, {}},
      {R"({"setup_task_id":null,"port":65535})", {}, 65535, {}, {}},
      // Values a port or autostart cannot take are ignored, not fatal.
      {R"({"port":0,"autostart":"yes","x":1})", {}, {}, {}, {"x"}},
      {R"({"port":65536})", {}, {}, {}, {}},
      {R"({"port":-1})", {}, {}, {}, {}},
      {R"({"port":8421.0})", {}, {}, {}, {}},
      {R"({"port":"8421"})", {}, {}, {}, {}},
      {R"({"port":null,"autostart":null})", {}, {}, {}, {}},
      // The whole file is invalid: defaults and nothing kept.
      {R"({"setup_task_id":5,"port":8421,"x":1})", {}, {}, {}, {}},
      {R"({"port":8421,"port":8422,"x":1})", {}, {}, {}, {}},
      {R"({"autostart":true,"autostart":false})", {}, {}, {}, {}},
      {"", {}, {}, {}, {}},
      {"[]", {}, {}, {}, {}},
      {"8421", {}, {}, {}, {}},
      {"\xEF\xBB\xBF{\"port\":8421}", {}, {}, {}, {}},
      {R"({"port":8421} x)", {}, {}, {}, {}},
      {R"({"port":8421)", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    Settings settings = parse_settings(c.text);
    EXPECT_EQ(settings.setup_task_id, c.task) << c.text;
    EXPECT_EQ(settings.port, c.port) << c.text;
    EXPECT_EQ(settings.autostart, c.autostart) << c.text;
    std::vector<std::string> kept;
    for (const auto& [key, value] : settings.other) kept.push_back(key);
    EXPECT_EQ(kept, c.kept) << c.text;
  }
}

TEST(Settings, WritesKnownKeysFirstThenKeptKeysInByteOrder) {
  Settings settings = parse_settings(
      R"({"zeta":{"b":[1,2.5,"s"],"a":{}},"Alpha":null,"port":8421,"autostart":false,)"
      R"("beta":-3,"beta":18446744073709551615,"setup_task_id":"wo-\u0001"})");
  EXPECT_EQ(serialize_settings(settings),
            "{\n"
            "  \"setup_task_id\": \"wo-\\u0001\",\n"
            "  \"port\": 8421,\n"
            "  \"autostart\": false,\n"
            "  \"Alpha\": null,\n"
            "  \"beta\": 18446744073709551615,\n"
            "  \"zeta\": {\n"
            "    \"b\": [\n"
            "      1,\n"
            "      2.5,\n"
            "      \"s\"\n"
            "    ],\n"
            "    \"a\": {}\n"
            "  }\n"
            "}");
  // With nothing set, the output is just "{}", with no newline or indentation.
  EXPECT_EQ(serialize_settings(Settings{}), "{}");
}

// A settings.json already in the writer's own format survives load-then-save unchanged, including
// non-ASCII text and escaped quotes.
TEST(Settings, RoundTripsAndSavingOverAnEmptyObjectKeepsOnlyThePort) {
  testing::TempDir folder;
  write_file(folder.path() / "settings.json", "{}");
  ASSERT_TRUE(update_settings(folder.path(), [](Settings& s) { s.port = 8421; }));
  EXPECT_EQ(read_file(folder.path() / "settings.json"), "{\n  \"port\": 8421\n}");

  const std::string kept = "{\n  \"port\": 1,\n  \"other\": \"ä · \\\"q\\\"\"\n}";
  write_file(folder.path() / "settings.json", kept);
  ASSERT_TRUE(save_settings(folder.path(), load_settings(folder.path())));
  EXPECT_EQ(read_file(folder.path() / "settings.json"), kept);
}

// Port 0 and autostart "x" were dropped when reading, so saving after setting autostart writes
// only autostart and the kept key "k".
TEST(Settings, AnInvalidPortDisappearsAtTheNextSave) {
  testing::TempDir folder;
  write_file(folder.path() / "settings.json", R"({"port":0,"autostart":"x","k":true})");
  ASSERT_TRUE(update_settings(folder.path(), [](Settings& s) { s.autostart = true; }));
  EXPECT_EQ(read_file(folder.path() / "settings.json"),
            "{\n  \"autostart\": true,\n  \"k\": true\n}");
}

// The folder name contains a space, and the second write runs after the whole tree is gone, so
// write_whole_file must recreate every level.
TEST(WriteRule, RecreatesADeletedFolderAndLeavesNoTemporaryFile) {
  testing::TempDir base;
  auto folder = base.path() / "deep" / "Morvantide Ro";
  ASSERT_TRUE(write_whole_file(folder, "trust.json", "one"));
  std::filesystem::remove_all(base.path() / "deep");
  ASSERT_TRUE(write_whole_file(folder, "trust.json", "two"));
  EXPECT_EQ(read_file(folder / "trust.json"), "two");
  EXPECT_FALSE(std::filesystem::exists(folder / "trust.json.tmp"));
}

// The directory is not empty, so renaming the ".tmp" sibling over it cannot succeed.
TEST(WriteRule, AFailedMoveKeepsTheOldFile) {
  testing::TempDir folder;
  // A folder in the file's place makes the rename fail.
  std::filesystem::create_directories(folder.path() / "settings.json" / "inside");
  auto written = write_whole_file(folder.path(), "settings.json", "{}");
  EXPECT_FALSE(written);
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "settings.json"));
}

// All four members are required and pinned_at must be a non-negative integer; unknown keys such as
// "extra" are ignored, while a repeated key or trailing text refuses the whole pin.
TEST(TrustPin, ReadingRules) {
  const std::string good =
      R"({"fingerprint":"sha256:f","ca_pem":"P","instance_id":"i","pinned_at":7,"extra":[1]})";
  auto pin = parse_trust_pin(good);
  ASSERT_TRUE(pin);
  EXPECT_EQ(*pin, (TrustPin{"sha256:f", "P", "i", 7}));
  const std::string refused[] = {
      R"({"fingerprint":"sha256:f","ca_pem":"P","instance_id":"i"})",
      R"({"fingerprint":"sha256:f","ca_pem":"P","instance_id":"i","pinned_at":-1})",
      R"({"fingerprint":"sha256:f","ca_pem":"P","instance_id":"i","pinned_at":1.5})",
      R"({"fingerprint":null,"ca_pem":"P","instance_id":"i","pinned_at":1})",
      R"({"fingerprint":"a","fingerprint":"a","ca_pem":"P","instance_id":"i","pinned_at":1})",
      R"([])",
      good + "x",
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_trust_pin(text)) << text;
}

// The newline inside ca_pem is written escaped, and the large millisecond value of pinned_at is
// written as a plain integer.
TEST(TrustPin, WritesTheFourMembersIndented) {
  testing::TempDir folder;
  save_trust_pin(folder.path(), TrustPin{"sha256:f", "-----BEGIN-----\n", "inst", 1700000000000});
  const std::string text = read_file(folder.path() / "trust.json");
  EXPECT_EQ(text,
            "{\n  \"fingerprint\": \"sha256:f\",\n  \"ca_pem\": \"-----BEGIN-----\\n\",\n"
            "  \"instance_id\": \"inst\",\n  \"pinned_at\": 1700000000000\n}");
  EXPECT_EQ(load_trust_pin(folder.path()), parse_trust_pin(text));
}

// A missing optional member reads the same as an explicit null; a missing private_key, a token of
// the wrong type, a negative paired_at or a repeated key refuses the node.
TEST(StationNode, ReadingRules) {
  auto bare = parse_station_node(R"({"node_id":"N","private_key":"K"})");
  auto nulls = parse_station_node(
      R"({"node_id":"N","private_key":"K","token":null,"person_id":null,"paired_at":null})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare, nulls);
  const std::string refused[] = {
      R"({"node_id":"N"})",
      R"({"node_id":"N","private_key":"K","token":5})",
      R"({"node_id":"N","private_key":"K","paired_at":-5})",
      R"({"node_id":"N","node_id":"N","private_key":"K"})",
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_station_node(text)) << text;
}

// The file holds neither the token nor the private key in plain form, yet load_station_node
// returns the same node, so the file is only readable through the load path.
TEST(StationNode, IsStoredProtectedAndReadBack) {
  testing::TempDir folder;
  testing::FakeShell shell;
  testing::ThreadRuntime runtime;
  Shared shared;
  shared.data_dir = folder.path();
  App app(std::move(shared), shell, runtime);

  StationNode node = new_node_identity();
  node.token = "secret-token-value";
  node.person_id = "person-1";
  node.paired_at = 1234;
  save_station_node(app, node);

  EXPECT_EQ(lock_shared(app)->station, node);
  const std::string blob = read_file(folder.path() / "station-node.bin");
  EXPECT_EQ(blob.find("secret-token-value"), std::string::npos);
  EXPECT_EQ(blob.find(node.private_key), std::string::npos);
  EXPECT_EQ(load_station_node(folder.path()), node);

  // Unlike the other two files, the station node serializes on a single compact line and writes
  // absent members as null.
  EXPECT_EQ(serialize_station_node(StationNode{"N", "K", {}, {}, {}}),
            R"({"node_id":"N","private_key":"K","token":null,"person_id":null,"paired_at":null})");
}

// Text that parse_station_node accepts, written as plain JSON, still loads nothing, because the
// file is expected in its protected form.
TEST(StationNode, ADamagedFileLoadsNothing) {
  testing::TempDir folder;
  write_file(folder.path() / "station-node.bin", R"({"node_id":"N","private_key":"K"})");
  EXPECT_FALSE(load_station_node(folder.path()));
}

// A default Shared has no data folder, so save_station_node only updates Shared.
TEST(StationNode, WithoutADataFolderOnlySharedChanges) {
  testing::FakeShell shell;
  testing::ThreadRuntime runtime;
  App app(Shared{}, shell, runtime);
  StationNode node{"N", "K", {}, {}, {}};
  save_station_node(app, node);
  EXPECT_EQ(lock_shared(app)->station, node);
}

TEST(NewNodeIdentity, MakesAFreshUlidAndKey) {
  StationNode first = new_node_identity();
  StationNode second = new_node_identity();
  for (const auto& node : {first, second}) {
    // 26 characters of 5 bits each give 130 bits for the ULID's 128, which is why the first
    // character is limited.
    ASSERT_EQ(node.node_id.size(), 26u);
    EXPECT_EQ(node.node_id.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"),
              std::string::npos);
    // Padded base64 of a 32-byte seed is 44 characters, ending in a single '='.
    ASSERT_EQ(node.private_key.size(), 44u);
    EXPECT_EQ(node.private_key.back(), '=');
    EXPECT_FALSE(node.token || node.person_id || node.paired_at);
  }
  EXPECT_NE(first.node_id, second.node_id);
  EXPECT_NE(first.private_key, second.private_key);
  // The first character carries only the top three bits of the time.
  EXPECT_LE(first.node_id[0], '7');
}

}  // namespace
}  // namespace vexo
