/*
 * Registers the plant setup and administration commands in the dispatcher's table, every one of
 * them in task mode. Bodies that take arguments decode each key through CommandArguments and
 * return the first failure unchanged, then pass the decoded values on to the setup and people
 * functions. Commands without arguments are wrapped by the without_arguments template, which drops
 * the CommandArguments. add_admin_commands only appends, so entries land in the table in the order
 * they are called.
 */
#include "commands/command_table.h"
#include "people/people_commands.h"
#include "setup/admin_account.h"
#include "setup/backups.h"
#include "setup/first_task.h"
#include "setup/people_setup.h"
#include "setup/plant_commands.h"
#include "setup/server_commands.h"
#include "setup/setup_facts.h"

namespace vexo {

namespace {

// Each body decodes its arguments in the order the page lists them, so that the first bad one is
// the one reported.
Expected<json::Value> save_plant_command(App& app, const CommandArguments& arguments) {
  // optional_text gives an empty optional for an absent or null key, so save_plant receives
  // nothing for each plant field the page left out; only a non-string value fails here.
  auto org_name = arguments.optional_text("org_name");
  if (!org_name) return failure(org_name.error());
  auto site_id = arguments.optional_text("site_id");
  if (!site_id) return failure(site_id.error());
  auto site_name = arguments.optional_text("site_name");
  if (!site_name) return failure(site_name.error());
  auto timezone = arguments.optional_text("timezone");
  if (!timezone) return failure(timezone.error());
  return save_plant(app, std::move(*org_name), std::move(*site_id), std::move(*site_name),
                    std::move(*timezone));
}

// Both keys are optional, so a call with an empty object still reaches save_admin, with two empty
// optionals.
Expected<json::Value> save_admin_command(App& app, const CommandArguments& arguments) {
  auto email = arguments.optional_text("email");
  if (!email) return failure(email.error());
  auto password = arguments.optional_text("password");
  if (!password) return failure(password.error());
  return save_admin(app, std::move(*email), std::move(*password));
}

// name and role are required; site_id and email are not. For example, {"name":"A","role":"r"}
// reaches create_person with two empty optionals.
Expected<json::Value> create_person_command(App& app, const CommandArguments& arguments) {
  auto name = arguments.text("name");
  if (!name) return failure(name.error());
  auto role = arguments.text("role");
  if (!role) return failure(role.error());
  auto site_id = arguments.optional_text("site_id");
  if (!site_id) return failure(site_id.error());
  auto email = arguments.optional_text("email");
  if (!email) return failure(email.error());
  return create_person(app, std::move(*name), std::move(*role), std::move(*site_id),
                       std::move(*email));
}

// A missing or non-string person_id fails before person_invite is called.
Expected<json::Value> person_invite_command(App& app, const CommandArguments& arguments) {
  auto person_id = arguments.text("person_id");
  if (!person_id) return failure(person_id.error());
  return person_invite(app, std::move(*person_id));
}

Expected<json::Value> revoke_node_command(App& app, const CommandArguments& arguments) {
  auto node_id = arguments.text("node_id");
  if (!node_id) return failure(node_id.error());
  return revoke_node(app, std::move(*node_id));
}

// title and assignee_id are required, while description and site_id may be absent or null. Because
// title is read first, a missing title is reported even when description is also bad.
Expected<json::Value> create_first_task_command(App& app, const CommandArguments& arguments) {
  auto title = arguments.text("title");
  if (!title) return failure(title.error());
  auto description = arguments.optional_text("description");
  if (!description) return failure(description.error());
  auto assignee_id = arguments.text("assignee_id");
  if (!assignee_id) return failure(assignee_id.error());
  auto site_id = arguments.optional_text("site_id");
  if (!site_id) return failure(site_id.error());
  return create_first_task(app, std::move(*title), std::move(*description),
                           std::move(*assignee_id), std::move(*site_id));
}

// An absent or null path reaches set_backup_target as an empty optional rather than as a failure.
Expected<json::Value> set_backup_target_command(App& app, const CommandArguments& arguments) {
  auto path = arguments.optional_text("path");
  if (!path) return failure(path.error());
  return set_backup_target(app, std::move(*path));
}

// For the commands that take no arguments (unknown keys are ignored).
template <Expected<json::Value> (*command)(App&)>
Expected<json::Value> without_arguments(App& app, const CommandArguments&) {
  // The function pointer is a template argument, so each instantiation is its own plain function
  // with the (App&, const CommandArguments&) signature that CommandBody expects.
  return command(app);
}

}  // namespace

// The plant setup and administration commands all run as tasks: each talks to the server.
void add_admin_commands(std::vector<CommandEntry>& table) {
  // The lambda captures the table by reference and gives every entry it appends CommandMode::task.
  auto task = [&table](std::string name, CommandBody body) {
    table.push_back({std::move(name), CommandMode::task, std::move(body)});
  };
  task("open_web_app", without_arguments<open_web_app>);
  task("server_info", without_arguments<server_info>);
  task("plant_qr", without_arguments<plant_qr>);
  // The cast fixes the pointer type to a function taking only App&, so the template argument names
  // exactly that setup_facts.
  task("setup_facts", without_arguments<static_cast<Expected<json::Value> (*)(App&)>(setup_facts)>);
  task("save_plant", save_plant_command);
  task("finish_setup", without_arguments<finish_setup>);
  task("reopen_setup", without_arguments<reopen_setup>);
  task("save_admin", save_admin_command);
  task("list_people", without_arguments<list_people>);
  task("create_person", create_person_command);
  task("person_invite", person_invite_command);
  task("revoke_node", revoke_node_command);
  task("create_first_task", create_first_task_command);
  task("backup_now", without_arguments<backup_now>);
  task("set_backup_target", set_backup_target_command);
}

}  // namespace vexo
