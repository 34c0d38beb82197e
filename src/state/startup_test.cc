#include "state/startup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace vexo {
namespace {

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Startup, WithoutADataFolderNothingIsRead) {
  int builds = 0;
  Shared shared = initial_shared(parse_command_line({"--invite", "abcd-efgh"}), std::nullopt,
                                 [&](const std::string&) -> Expected<std::shared_ptr<HttpClient>> {
                                   ++builds;
                                   return failure("unused");
                                 });
  EXPECT_EQ(shared.port, 8420);
  EXPECT_FALSE(shared.pin);
  EXPECT_FALSE(shared.station);
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(shared.pending_invite, "ABCD-EFGH");
  EXPECT_TRUE(shared.invite_fresh);
  EXPECT_EQ(shared.session.phase, SessionPhase::waiting);
  EXPECT_EQ(shared.status_line, "Server: checking…");
  EXPECT_TRUE(shared.wake);
}

TEST(Startup, ReadsPinPortAndKeepsAPinWhoseClientFails) {
  testing::TempDir folder;
  write_file(folder.path() / "settings.json", R"({"port": 9000, "autostart": false})");
  write_file(folder.path() / "trust.json",
             R"({"fingerprint":"sha256:x","ca_pem":"not pem","instance_id":"i","pinned_at":5})");
  std::string pem_seen;
  Shared shared = initial_shared(parse_command_line({}), folder.path(),
                                 [&](const std::string& pem) -> Expected<std::shared_ptr<HttpClient>> {
                                   pem_seen = pem;
                                   return failure("no certificate in the pinned PEM");
                                 });
  EXPECT_EQ(shared.port, 9000);
  ASSERT_TRUE(shared.pin);
  EXPECT_EQ(shared.pin->instance_id, "i");
  EXPECT_EQ(pem_seen, "not pem");
  EXPECT_FALSE(shared.pinned_client);
  EXPECT_FALSE(shared.invite_fresh);
  EXPECT_FALSE(shared.pending_invite);
}

TEST(Startup, InvalidPortStartsOnTheDefault) {
  for (std::string_view text : {R"({"port":0})", R"({"port":70000})", R"({"port":"8421"})"}) {
    testing::TempDir folder;
    write_file(folder.path() / "settings.json", text);
    Shared shared = initial_shared(parse_command_line({}), folder.path(), nullptr);
    EXPECT_EQ(shared.port, 8420) << text;
  }
}

}  // namespace
}  // namespace vexo
