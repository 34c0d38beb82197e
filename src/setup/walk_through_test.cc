// A whole plant setup through the dispatcher, against the stand-in's administration world: what
// the setup checklist does, step by step, with the phone's part played by the stand-in.

#include <gtest/gtest.h>

#include <future>

#include "commands/dispatch.h"
#include "state/stored_files.h"
#include "support/admin_harness.h"

namespace vexo {
namespace {

using testing::AdminHarness;

// Runs one command through the dispatcher the way the front end would: the reply callback fills a
// promise and get() waits for it, an unknown command fails with its name, an error string becomes
// a failure, and a successful result must parse as JSON.
Expected<json::Value> call(App& app, std::string command, json::Object arguments = {}) {
  std::promise<Expected<std::string>> answered;
  Invocation invocation{command, json::Value(std::move(arguments)),
                        [&answered](Expected<std::string> result) { answered.set_value(std::move(result)); }};
  if (!invoke_dispatch(app, invocation)) return failure("Command " + command + " not found");
  auto result = answered.get_future().get();
  if (!result) return failure(result.error());
  auto value = json::parse(*result);
  if (!value) return failure("unreadable result: " + *result);
  return *value;
}

// One full pass of the checklist: administrator credentials, plant, two people, pairing Tom's
// phone, the first task, backups and finishing, then a final setup_facts that must show each step
// as done.
TEST(SetupWalkThrough, FromAdministratorToFinishedSetup) {
  AdminHarness harness;
  App& app = *harness.app;

  auto facts = call(app, "setup_facts");
  ASSERT_TRUE(facts) << facts.error();
  EXPECT_EQ(*facts->find("paired"), json::Value(true));
  // A fresh administrator has no password yet; save_admin below gives it one.
  EXPECT_FALSE(facts->find("session")->find("has_password")->as_bool());

  ASSERT_TRUE(call(app, "save_admin", {{"email", "ada@plant.example"}, {"password", "a long secret"}}));
  facts = call(app, "setup_facts");
  ASSERT_TRUE(facts) << facts.error();
  // The site id comes from the facts, as the checklist would take it from the plant step.
  std::string site_id = facts->find("plant")->find("sites")->as_array()[0].find("id")->as_string();
  auto saved = call(app, "save_plant", {{"org_name", "Acme"}, {"site_id", site_id},
                                        {"site_name", "North hall"}, {"timezone", "Europe/Madrid"}});
  ASSERT_TRUE(saved) << saved.error();

  auto manager = call(app, "create_person", {{"name", "Mia Manager"}, {"role", "manager"}});
  auto technician = call(app, "create_person", {{"name", "Tom Tech"}, {"role", "technician"},
                                                {"site_id", site_id}, {"email", nullptr}});
  ASSERT_TRUE(manager && technician);
  auto invite = call(app, "person_invite", {{"person_id", technician->as_string()}});
  ASSERT_TRUE(invite) << invite.error();
  auto phone = harness.admin->pair_phone(invite->find("code")->as_string(), "Tom's phone");
  ASSERT_TRUE(phone) << phone.error();

  auto task = call(app, "create_first_task", {{"title", "Test work order"},
                                              {"assignee_id", technician->as_string()},
                                              {"description", nullptr}, {"site_id", nullptr}});
  ASSERT_TRUE(task) << task.error();
  std::string task_id = task->find("work_order_id")->as_string();
  ASSERT_TRUE(harness.admin->set_work_order_status(task_id, "done"));

  ASSERT_TRUE(call(app, "backup_now"));
  testing::TempDir copies;
  auto target = call(app, "set_backup_target", {{"path", copies.path().string()}});
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->find("status")->as_string(), "saved");
  ASSERT_TRUE(call(app, "finish_setup"));

  facts = call(app, "setup_facts");
  ASSERT_TRUE(facts) << facts.error();
  EXPECT_TRUE(facts->find("session")->find("has_password")->as_bool());
  EXPECT_EQ(*facts->find("setup_task_id"), json::Value(task_id));
  EXPECT_TRUE(facts->find("plant")->find("org")->find("setup_completed_at")->is_unsigned());
  EXPECT_EQ(facts->find("plant")->find("org")->find("name")->as_string(), "Acme");
  // Three people: the administrator, the manager and Tom, who is third in the list and holds the
  // paired phone.
  EXPECT_EQ(facts->find("people")->as_array().size(), 3u);
  const auto& tom = facts->find("people")->as_array()[2];
  EXPECT_EQ(tom.find("nodes")->as_array()[0].find("kind")->as_string(), "phone");
  const auto& order = facts->find("work_orders")->as_array()[0];
  EXPECT_EQ(order.find("status")->as_string(), "done");
  EXPECT_EQ(order.find("priority")->as_string(), "medium");
  const auto& backups = *facts->find("server")->find("backups");
  EXPECT_TRUE(backups.find("last_snapshot_at")->is_unsigned());
  EXPECT_EQ(*backups.find("target"), json::Value(copies.path().string()));

  // The people page: revoke the phone, and the list shows it.
  ASSERT_TRUE(call(app, "revoke_node", {{"node_id", *phone}}));
  auto people = call(app, "list_people");
  ASSERT_TRUE(people) << people.error();
  // The revoked phone stays listed, now with a revoked_at time.
  EXPECT_TRUE(people->as_array()[2].find("nodes")->as_array()[0].find("revoked_at")->is_unsigned());

  // reopen_setup clears the completion stamp, and plant_qr must point at the server's own address.
  auto reopened = call(app, "reopen_setup");
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_TRUE(reopened->find("org")->find("setup_completed_at")->is_null());
  auto qr = call(app, "plant_qr");
  ASSERT_TRUE(qr) << qr.error();
  EXPECT_EQ(qr->find("url")->as_string(), harness.server->base_url());
}

TEST(SetupWalkThrough, ArgumentsAreDecodedBeforeAnythingIsSent) {
  AdminHarness harness;
  EXPECT_EQ(call(*harness.app, "create_first_task", {{"title", "T"}}).error(),
            "invalid args `assignee_id` for command `create_first_task`: command create_first_task missing "
            "required key assignee_id");
  EXPECT_FALSE(call(*harness.app, "save_plant", {{"org_name", 5}}));
  EXPECT_FALSE(call(*harness.app, "set_backup_target", {{"path", false}}));
  EXPECT_TRUE(harness.server->requests().empty());
}

}  // namespace
}  // namespace vexo
