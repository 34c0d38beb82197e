/*
 * Tests forgetting a paired server: file removal, the reset of Shared, and the events and wake-up
 * that follow. as_paired fills Shared with a paired state, including fields that forgetting must
 * keep. LinkHarness supplies the data folder, a shell that records events, and the App under test.
 * Each test checks both what changed and what stayed, and the failure test checks that a file
 * error leaves memory untouched while the other files are still deleted.
 */
#include "link/forget.h"

#include <gtest/gtest.h>

#include "support/link_test_support.h"
#include "tray/tray.h"

namespace vexo {
namespace {

using testing::LinkHarness;
using testing::read_file;
using testing::text_of;
using testing::write_file;

// Gives every field that forget_paired_server resets a non-empty value, and also sets
// pending_invite, invite_fresh and port, which it must leave as they are.
void as_paired(Shared& shared) {
  shared.pin = TrustPin{"sha256:old", "pem", "srv_old", 1};
  shared.station = new_node_identity();
  shared.station->token = "token";
  shared.session.phase = SessionPhase::paired;
  shared.session.person_id = "p1";
  shared.last_session_check = std::chrono::steady_clock::now();
  shared.os_trust.base_url = "https://127.0.0.1:8420";
  shared.setup_line = "Set up your plant · 1 of 8";
  HealthState red;
  red.lamp = Lamp::red;
  red.reason = HealthReason::fingerprint_changed;
  shared.health = red;
  shared.pending_invite = "ABCD-EFGH";
  shared.invite_fresh = true;
  shared.port = 9000;
}

// Both the absent and the present path must report success, but only the second one actually
// deletes anything.
TEST(RemoveIfExists, AMissingFileIsFine) {
  testing::TempDir folder;
  EXPECT_TRUE(remove_if_exists(folder.path() / "absent"));
  write_file(folder.path() / "present", "x");
  EXPECT_TRUE(remove_if_exists(folder.path() / "present"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "present"));
}

TEST(Forget, DeletesTheFilesResetsSharedAndTellsEveryone) {
  LinkHarness harness(as_paired);
  ASSERT_TRUE(harness.shell.create_tray_icon(TrayIconSpec{.id = "lamp"}));
  // Takes any wake-up already pending, so the check at the end can only pass if forgetting
  // notified the watcher.
  lock_shared(*harness.app)->wake->wait_for(std::chrono::milliseconds(0));
  for (std::string_view name : {"trust.json", "trust.json.tmp", "station-node.bin", "station-node.bin.tmp"}) {
    write_file(harness.file(name), "old");
  }
  // The settings hold a first task id, so forgetting has to rewrite the file and drop only that
  // key.
  write_file(harness.file("settings.json"), R"({"setup_task_id":"wo_1","port":9000,"other":true})");
  // Drops the events from setup so the count below sees only the ones that forgetting sends.
  harness.shell.clear_events();

  auto result = forget_paired_server(*harness.app);
  ASSERT_TRUE(result) << result.error();
  for (std::string_view name : {"trust.json", "trust.json.tmp", "station-node.bin", "station-node.bin.tmp"}) {
    EXPECT_FALSE(std::filesystem::exists(harness.file(name))) << name;
  }
  // The rewrite keeps the other keys in their order and indents them by two spaces.
  EXPECT_EQ(read_file(harness.file("settings.json")), "{\n  \"port\": 9000,\n  \"other\": true\n}");

  EXPECT_EQ(result->session, initial_session());
  EXPECT_EQ(result->health, checking_health());
  {
    auto shared = lock_shared(*harness.app);
    EXPECT_FALSE(shared->pin);
    EXPECT_FALSE(shared->pinned_client);
    EXPECT_FALSE(shared->station);
    EXPECT_FALSE(shared->last_session_check);
    EXPECT_FALSE(shared->os_trust.base_url);
    EXPECT_FALSE(shared->setup_line);
    EXPECT_EQ(shared->health, checking_health());
    // generation starts at 0 and is raised once; that raise is what makes a watcher turn already
    // in flight discard its result.
    EXPECT_EQ(shared->generation, 1u);
    // The status line follows the published checking record.
    EXPECT_EQ(shared->status_line, "Server: checking…");
    // What forgetting leaves alone.
    EXPECT_EQ(shared->port, 9000);
    EXPECT_EQ(shared->pending_invite, "ABCD-EFGH");
    EXPECT_TRUE(shared->invite_fresh);
    EXPECT_TRUE(shared->wake->wait_for(std::chrono::milliseconds(0)));
  }
  // With setup_line reset, the rebuilt tray menu has no setup entry.
  for (const auto& item : harness.shell.tray->menu) EXPECT_NE(item.id, "setup");

  auto events = harness.shell.events();
  // Health comes before session, in the order that forget_paired_server publishes them.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "health");
  EXPECT_EQ(events[0].payload, json::write_compact(serialize_health(checking_health())));
  EXPECT_EQ(events[1].name, "session");
  // The initial session reads as phase waiting and carries this PC's node label.
  EXPECT_EQ(text_of(testing::parsed(events[1].payload), "phase"), "waiting");
  EXPECT_EQ(text_of(testing::parsed(events[1].payload), "label"), node_label());
}

TEST(Forget, SettingsWithoutAFirstTaskStayByteForByte) {
  LinkHarness harness;
  // A rewrite would not keep this irregular spacing, so an unchanged file proves that no rewrite
  // took place.
  const std::string settings = "{ \"port\" :9000 ,\"kept\":[1, 2]}";
  write_file(harness.file("settings.json"), settings);
  ASSERT_TRUE(forget_paired_server(*harness.app));
  EXPECT_EQ(read_file(harness.file("settings.json")), settings);
}

TEST(Forget, AFileThatCannotBeDeletedStopsItAfterTheOtherSteps) {
  LinkHarness harness(as_paired);
  // A folder in place of trust.json cannot be removed as a file, not even by root.
  write_file(harness.file("trust.json") / "inside", "x");
  write_file(harness.file("station-node.bin"), "old");
  auto result = forget_paired_server(*harness.app);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("forget_failed: ")) << result.error();
  // station-node.bin is still deleted after trust.json fails, because every file step runs.
  EXPECT_FALSE(std::filesystem::exists(harness.file("station-node.bin")));
  auto shared = lock_shared(*harness.app);
  // Shared keeps the paired state, generation stays 0 and no event is sent, because the failure
  // returns before the reset.
  EXPECT_TRUE(shared->pin);
  EXPECT_TRUE(shared->station);
  EXPECT_EQ(shared->session.phase, SessionPhase::paired);
  EXPECT_EQ(shared->health->reason, HealthReason::fingerprint_changed);
  EXPECT_EQ(shared->generation, 0u);
  EXPECT_TRUE(harness.shell.events().empty());
}

TEST(Forget, WithoutADataFolderItForgetsInMemory) {
  LinkHarness harness([](Shared& shared) {
    as_paired(shared);
    // With no data folder, forget_files is skipped and only memory is reset.
    shared.data_dir.reset();
  });
  ASSERT_TRUE(forget_paired_server(*harness.app));
  EXPECT_FALSE(lock_shared(*harness.app)->pin);
  // Forgetting must not create a folder of this name under the harness folder.
  EXPECT_FALSE(std::filesystem::exists(harness.folder.path() / "Morvantide Ro"));
}

}  // namespace
}  // namespace vexo
