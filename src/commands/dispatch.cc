/*
 * Routes a page call by name to its table entry. The table is built once, from the link and admin
 * command lists. A sync entry replies on the calling thread; a task entry runs on the runtime's
 * pool and replies from there. Either way, each body's result or thrown exception becomes one
 * reply text.
 */
#include "commands/dispatch.h"

#include <exception>
#include <map>
#include <utility>

#include "commands/command_table.h"
#include "runtime/runtime.h"
#include "state/shared.h"

namespace vexo {
namespace {

using CommandMap = std::map<std::string, CommandEntry, std::less<>>;

// Rethrowing is the only way to reach what() of a stored exception; anything not derived from
// std::exception gets the plain text.
std::string panicked_text(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& error) {
    return std::string("task panicked: ") + error.what();
  } catch (...) {
  }
  return "task panicked";
}

const CommandMap& command_map() {
  static const CommandMap table = [] {
    std::vector<CommandEntry> list;
    add_link_commands(list);
    add_admin_commands(list);
    CommandMap map;
    // emplace skips a name already present, so when two lists share a name the earlier entry
    // stays. std::less<> lets string_view lookups work without building a string.
    for (auto& entry : list) map.emplace(entry.name, std::move(entry));
    return map;
  }();
  return table;
}

// A body that throws still answers the page, so no call is left waiting for ever.
Expected<std::string> run_body(const CommandBody& body, App& app, const CommandArguments& arguments) {
  try {
    auto result = body(app, arguments);
    if (!result) return failure(std::move(result.error()));
    return json::write_compact(*result);
  } catch (...) {
    return failure(panicked_text(std::current_exception()));
  }
}

}  // namespace

const CommandEntry* find_command(std::string_view name) {
  const auto& table = command_map();
  auto found = table.find(name);
  return found == table.end() ? nullptr : &found->second;
}

bool invoke_dispatch(App& app, Invocation& invocation) {
  const CommandEntry* entry = find_command(invocation.command);
  if (!entry) return false;
  // The invocation's arguments are moved out here, so they are read only once.
  CommandArguments arguments(invocation.command, std::move(invocation.arguments));
  if (entry->mode == CommandMode::sync) {
    invocation.reply(run_body(entry->body, app, arguments));
    return true;
  }
  // The dispatcher keeps no handle of the task; the body replies when it ends.
  app.runtime().spawn([&app, body = entry->body, arguments = std::move(arguments),
                       reply = std::move(invocation.reply)] { reply(run_body(body, app, arguments)); });
  return true;
}

}  // namespace vexo
