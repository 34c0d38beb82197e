#pragma once
// The tray application's own commands: the preferences, the records, the setup line, forgetting
// the server and opening the server's page, which run inside the dispatcher, and the server link's
// task commands.

#include <cstdint>

#include "commands/command_table.h"
#include "json/json.h"

namespace vexo {

class App;

struct AppPrefs {
  std::uint16_t port = 8420;
  std::uint16_t default_port = 8420;
  bool autostart = false;
  bool autostart_locked = false;
};

// The port from Shared and whether the autostart entry is registered (false when that cannot be
// told).
AppPrefs read_app_prefs(App& app);
json::Value serialize_app_prefs(const AppPrefs& prefs);

Expected<json::Value> app_prefs_command(App& app, const CommandArguments& arguments);
Expected<json::Value> set_port_command(App& app, const CommandArguments& arguments);
Expected<json::Value> set_autostart_command(App& app, const CommandArguments& arguments);
Expected<json::Value> health_state_command(App& app, const CommandArguments& arguments);
Expected<json::Value> session_state_command(App& app, const CommandArguments& arguments);
Expected<json::Value> take_new_server_notice_command(App& app, const CommandArguments& arguments);
Expected<json::Value> uptime_seconds_command(App& app, const CommandArguments& arguments);
Expected<json::Value> setup_progress_command(App& app, const CommandArguments& arguments);
Expected<json::Value> forget_server_command(App& app, const CommandArguments& arguments);
Expected<json::Value> open_web_plain_command(App& app, const CommandArguments& arguments);
// The command `pair` with the argument `code` (link/pairing.h does the pairing).
Expected<json::Value> pair_command(App& app, const CommandArguments& arguments);

}  // namespace vexo
