/*
 * Drives the command dispatcher end to end against a link harness: each test sends a command name
 * and JSON arguments through invoke_dispatch and waits on the reply channel, so sync and task
 * commands are checked the same way. The tests cover the table's contents and modes, how unknown
 * names and bad arguments are treated, and each tray command's effect on the shared state, the
 * settings file, the autostart facility, the tray menu and the opened URLs. They end with the
 * link's pairing command.
 */
#include "commands/commands.h"

#include <gtest/gtest.h>

#include <future>

#include "commands/dispatch.h"
#include "support/link_test_support.h"
#include "state/stored_files.h"
#include "tray/tray.h"

namespace vexo {
namespace {

using testing::LinkHarness;
using testing::parsed;
using testing::text_of;

// Calls one command through the dispatcher and waits for its reply (task commands too).
struct Call {
  // An outcome starts unhandled and holding a failure text, so a name the dispatcher declines
  // never reads as a success.
  bool handled = false;
  Expected<std::string> result = failure("no reply");
};

Call call(LinkHarness& harness, std::string command, std::string_view arguments = "{}") {
  // The promise sits behind a shared pointer because the reply is a std::function, which needs a
  // copyable callable, and a std::promise can only be moved.
  auto promise = std::make_shared<std::promise<Expected<std::string>>>();
  Invocation invocation{std::move(command), parsed(arguments),
                        [promise](Expected<std::string> result) { promise->set_value(std::move(result)); }};
  Call outcome;
  // The future is read only when the dispatcher took the call, since a declined call never uses
  // its reply.
  outcome.handled = invoke_dispatch(*harness.app, invocation);
  if (outcome.handled) {
    auto future = promise->get_future();
    // Task commands answer from the worker pool, so the reply may come later; this check reports a
    // reply that took longer than ten seconds.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    outcome.result = future.get();
  }
  return outcome;
}

// Reports the failure text when the reply failed and hands back an empty value, so the test goes
// on to its own checks.
json::Value value_of(const Call& outcome) {
  EXPECT_TRUE(outcome.result) << outcome.result.error();
  return outcome.result ? parsed(*outcome.result) : json::Value();
}

// Ten sync and twenty task names make up the thirty entries; each must be found and must carry its
// mode.
TEST(Dispatch, TheTableHoldsTheThirtyCommands) {
  const std::vector<std::string> sync = {"app_prefs", "set_port", "set_autostart", "health_state",
                                         "session_state", "take_new_server_notice", "uptime_seconds",
                                         "setup_progress", "forget_server", "open_web_plain"};
  const std::vector<std::string> tasks = {
      "pair", "service_state", "start_service", "trust_in_os", "os_trust_state", "open_web_app",
      "server_info", "plant_qr", "setup_facts", "save_plant", "finish_setup", "reopen_setup",
      "save_admin", "list_people", "create_person", "person_invite", "revoke_node",
      "create_first_task", "backup_now", "set_backup_target"};
  for (const auto& name : sync) {
    ASSERT_TRUE(find_command(name)) << name;
    EXPECT_EQ(find_command(name)->mode, CommandMode::sync) << name;
  }
  for (const auto& name : tasks) {
    ASSERT_TRUE(find_command(name)) << name;
    EXPECT_EQ(find_command(name)->mode, CommandMode::task) << name;
  }
}

TEST(Dispatch, UnknownNamesAreNotHandled) {
  LinkHarness harness;
  // Lookup is an exact, case-sensitive match: the empty name, other cases, a trailing space and a
  // longer name are all declined.
  for (std::string name : {"", "App_prefs", "APP_PREFS", "app_prefs ", "pair2", "quit"}) {
    bool replied = false;
    Invocation invocation{name, json::Object{}, [&](Expected<std::string>) { replied = true; }};
    EXPECT_FALSE(invoke_dispatch(*harness.app, invocation)) << name;
    EXPECT_FALSE(replied) << name;
  }
}

TEST(Dispatch, ArgumentErrorsReachThePageForSyncAndTaskCommands) {
  LinkHarness harness;
  // Argument errors name the argument and the command. Text, negative and fractional ports are
  // each refused with their own message.
  EXPECT_EQ(call(harness, "set_port", R"({"port":"x"})").result.error(),
            "invalid args `port` for command `set_port`: invalid type: string \"x\", expected u32");
  EXPECT_EQ(call(harness, "set_port", R"({"port":-1})").result.error(),
            "invalid args `port` for command `set_port`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(call(harness, "set_port", R"({"port":80.5})").result.error(),
            "invalid args `port` for command `set_port`: invalid type: floating point `80.5`, expected u32");
  // `done` and `total` are present, but the missing `finished` still fails the call.
  EXPECT_EQ(call(harness, "setup_progress", R"({"done":1,"total":8})").result.error(),
            "invalid args `finished` for command `setup_progress`: command setup_progress missing required key finished");
  EXPECT_EQ(call(harness, "pair", R"({"code":7})").result.error(),
            "invalid args `code` for command `pair`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(call(harness, "pair", "{}").result.error(),
            "invalid args `code` for command `pair`: command pair missing required key code");
}

TEST(Dispatch, PortIsCheckedSavedAndWakesTheWatcher) {
  LinkHarness harness;
  // The settings file carries an extra key so the test can check that saving keeps it.
  testing::write_file(harness.file("settings.json"), R"({"port": 9000, "zeta": 1})");
  {
    auto shared = lock_shared(*harness.app);
    shared->os_trust.base_url = "https://127.0.0.1:8420";
  }
  // Zero and 65536 lie outside 1–65535 and are refused before anything changes: the shared port
  // and the OS trust URL stay as they were.
  for (std::string_view bad : {R"({"port":0})", R"({"port":65536})"}) {
    EXPECT_EQ(call(harness, "set_port", bad).result.error(), "port_invalid");
  }
  EXPECT_EQ(lock_shared(*harness.app)->port, 8420);
  EXPECT_TRUE(lock_shared(*harness.app)->os_trust.base_url);

  // 65535 is the highest port taken. The reply is the full preferences record.
  json::Value prefs = value_of(call(harness, "set_port", R"({"port":65535})"));
  EXPECT_EQ(json::write_compact(prefs),
            R"({"port":65535,"default_port":8420,"autostart":false,"autostart_locked":false})");
  EXPECT_EQ(load_settings(harness.data_dir()).port, 65535);
  {
    auto shared = lock_shared(*harness.app);
    // A new port clears the OS trust base URL and signals the watcher's wake, which is seen here
    // with a zero wait.
    EXPECT_FALSE(shared->os_trust.base_url);
    EXPECT_TRUE(shared->wake->wait_for(std::chrono::milliseconds(0)));
  }

  // Going back to the default port 8420 drops `port` from the file but keeps the unknown key
  // `zeta`.
  value_of(call(harness, "set_port", R"({"port":8420})"));
  EXPECT_EQ(testing::read_file(harness.file("settings.json")), "{\n  \"zeta\": 1\n}");
}

TEST(Dispatch, AutostartFollowsTheFacilityAndIsSaved) {
  LinkHarness harness;
  // Each reply reports the state the autostart facility now holds, and the last choice is stored
  // in the settings.
  json::Value on = value_of(call(harness, "set_autostart", R"({"enabled":true})"));
  EXPECT_EQ(on.find("autostart")->as_bool(), true);
  EXPECT_TRUE(harness.shell.autostart);
  json::Value off = value_of(call(harness, "set_autostart", R"({"enabled":false})"));
  EXPECT_EQ(off.find("autostart")->as_bool(), false);
  EXPECT_FALSE(harness.shell.autostart);
  EXPECT_EQ(load_settings(harness.data_dir()).autostart, false);

  // With the file removed, a failing facility turns into `autostart_failed:` plus its text, and
  // nothing is written.
  std::filesystem::remove(harness.file("settings.json"));
  harness.shell.autostart_error = "registry locked";
  EXPECT_EQ(call(harness, "set_autostart", R"({"enabled":true})").result.error(),
            "autostart_failed: registry locked");
  EXPECT_FALSE(std::filesystem::exists(harness.file("settings.json")));
  // A facility that cannot tell counts as not registered.
  EXPECT_EQ(value_of(call(harness, "app_prefs")).find("autostart")->as_bool(), false);
}

TEST(Dispatch, RecordsNoticeAndUptime) {
  LinkHarness harness;
  // Before any probe the health record is the checking state, and the session waits.
  EXPECT_EQ(json::write_compact(value_of(call(harness, "health_state"))),
            json::write_compact(serialize_health(checking_health())));
  EXPECT_EQ(text_of(value_of(call(harness, "session_state")), "phase"), "waiting");

  lock_shared(*harness.app)->new_server_notice = true;
  // Taking the notice clears it: the first take returns true and the second returns false.
  EXPECT_EQ(*call(harness, "take_new_server_notice").result, "true");
  EXPECT_EQ(*call(harness, "take_new_server_notice").result, "false");

  EXPECT_TRUE(value_of(call(harness, "uptime_seconds")).is_unsigned());
}

TEST(Dispatch, SetupLineRebuildsTheMenuOnlyWhenItChanges) {
  LinkHarness harness;
  ASSERT_TRUE(harness.shell.create_tray_icon(TrayIconSpec{.id = "lamp"}));
  int before = harness.shell.tray->menu_changes;
  // Sending the same progress twice changes the menu only once, and the line reads "2 of 8".
  EXPECT_EQ(*call(harness, "setup_progress", R"({"done":2,"total":8,"finished":false})").result, "null");
  EXPECT_EQ(*call(harness, "setup_progress", R"({"done":2,"total":8,"finished":false})").result, "null");
  EXPECT_EQ(harness.shell.tray->menu_changes, before + 1);
  EXPECT_EQ(lock_shared(*harness.app)->setup_line, "Set up your plant · 2 of 8");
  auto has_setup_item = [&] {
    for (const auto& item : harness.shell.tray->menu) {
      if (item.id == "setup") return true;
    }
    return false;
  };
  EXPECT_TRUE(has_setup_item());
  // A finished setup clears the line and takes the setup item out of the menu.
  call(harness, "setup_progress", R"({"done":8,"total":8,"finished":true})");
  EXPECT_FALSE(lock_shared(*harness.app)->setup_line);
  EXPECT_FALSE(has_setup_item());
  harness.runtime.join_all();
}

TEST(Dispatch, ForgetServerOnlyForAReplacedServer) {
  LinkHarness harness;
  // With the starting health, and again with a pin mismatch, forgetting is refused. Only the
  // fingerprint_changed reason allows it.
  EXPECT_EQ(call(harness, "forget_server").result.error(), "not_applicable");
  HealthState mismatch;
  mismatch.lamp = Lamp::red;
  mismatch.reason = HealthReason::pin_mismatch;
  lock_shared(*harness.app)->health = mismatch;
  EXPECT_EQ(call(harness, "forget_server").result.error(), "not_applicable");

  HealthState changed = mismatch;
  changed.reason = HealthReason::fingerprint_changed;
  lock_shared(*harness.app)->health = changed;
  // The reply carries the reset session, back to waiting, and the reset health, back to checking.
  json::Value result = value_of(call(harness, "forget_server"));
  EXPECT_EQ(text_of(*result.find("session"), "phase"), "waiting");
  EXPECT_EQ(text_of(*result.find("health"), "reason"), "checking");
}

TEST(Dispatch, OpenWebPlainOpensTheServersPage) {
  LinkHarness harness([](Shared& shared) { shared.port = 9443; });
  // The page URL is built from the shared port with a trailing slash and is returned as a JSON
  // string.
  EXPECT_EQ(*call(harness, "open_web_plain").result, "\"https://127.0.0.1:9443/\"");
  EXPECT_EQ(harness.shell.opened_urls, std::vector<std::string>{"https://127.0.0.1:9443/"});
  harness.shell.open_error = "no browser";
  // The opener's error text reaches the page unchanged.
  EXPECT_EQ(call(harness, "open_web_plain").result.error(), "no browser");
}

TEST(Dispatch, TaskCommandsOfTheLinkAnswerFromTheRuntime) {
  LinkHarness harness;
  // A malformed code fails before any request. A well-formed one fails because the harness has no
  // pinned CA.
  EXPECT_EQ(call(harness, "pair", R"({"code":"nope"})").result.error(), "invite_malformed");
  EXPECT_EQ(call(harness, "pair", R"({"code":"abcd-efgh"})").result.error(),
            "the server's CA is not pinned yet");
}

}  // namespace
}  // namespace vexo
