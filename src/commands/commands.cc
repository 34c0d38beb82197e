/*
 * Implements the tray and server-link commands and registers them in add_link_commands: most run
 * sync inside the dispatcher, while pair and the service and OS-trust queries run as tasks. Bodies
 * read and write the App's shared state through lock_shared, keeping each lock in its own block
 * and releasing it before they call the shell, the settings file, pairing or the tray rebuild.
 * Several commands answer with the preferences re-read by read_app_prefs, so the page sees the
 * state that results from its change.
 */
#include "commands/commands.h"

#include <iostream>

#include "api/server_connection.h"
#include "args/invite_code.h"
#include "link/forget.h"
#include "link/pairing.h"
#include "service/service.h"
#include "state/shared.h"
#include "state/stored_files.h"
#include "tray/tray.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "trust/trust.h"

namespace vexo {

// The port comes from shared state, while autostart is asked of the shell each time; a failed
// query reads as false, and autostart_locked is always false here.
AppPrefs read_app_prefs(App& app) {
  AppPrefs prefs;
  {
    auto shared = lock_shared(app);
    prefs.port = shared->port;
  }
  prefs.default_port = default_port;
  prefs.autostart = app.shell().autostart_is_enabled().value_or(false);
  prefs.autostart_locked = false;
  return prefs;
}

json::Value serialize_app_prefs(const AppPrefs& prefs) {
  // The 16-bit ports are widened to unsigned before they are placed in the JSON object.
  return json::Object{
      {"port", static_cast<unsigned>(prefs.port)},
      {"default_port", static_cast<unsigned>(prefs.default_port)},
      {"autostart", prefs.autostart},
      {"autostart_locked", prefs.autostart_locked},
  };
}

Expected<json::Value> app_prefs_command(App& app, const CommandArguments&) {
  return serialize_app_prefs(read_app_prefs(app));
}

Expected<json::Value> set_port_command(App& app, const CommandArguments& arguments) {
  auto requested = arguments.unsigned32("port");
  if (!requested) return failure(requested.error());
  // The u32 reader allows up to 4294967295, so the 1 to 65535 range is enforced here; for example,
  // 0 or 70000 returns port_invalid before any state changes.
  if (*requested == 0 || *requested > 65535) return failure("port_invalid");
  auto port = static_cast<std::uint16_t>(*requested);
  std::optional<std::filesystem::path> folder;
  {
    auto shared = lock_shared(app);
    shared->port = port;
    // The cached OS-trust answer was for the old address.
    shared->os_trust.base_url.reset();
    // The data folder is copied out under the lock so that the settings file is written after the
    // lock is released.
    folder = shared->data_dir;
  }
  if (folder) {
    Status saved = update_settings(*folder, [port](Settings& settings) {
      // The default port is stored as an empty optional rather than as its number.
      settings.port = port == default_port ? std::nullopt : std::optional<std::uint16_t>(port);
    });
    // A failed save is only logged; the new port is already in shared state and the command still
    // succeeds.
    if (!saved) {
      std::cerr << "could not save the port to " << folder->string() << ": " << saved.error()
                << std::endl;
    }
  }
  {
    auto shared = lock_shared(app);
    // The wake notification is sent after the port and trust cache have changed, so whatever it
    // wakes sees the new address.
    shared->wake->notify();
  }
  return serialize_app_prefs(read_app_prefs(app));
}

Expected<json::Value> set_autostart_command(App& app, const CommandArguments& arguments) {
  auto enabled = arguments.boolean("enabled");
  if (!enabled) return failure(enabled.error());
  std::optional<std::filesystem::path> folder;
  {
    auto shared = lock_shared(app);
    folder = shared->data_dir;
  }
  // The shell change happens first, and the preference is saved only if that change succeeded.
  Status changed = *enabled ? enable_autostart(app) : app.shell().autostart_disable();
  if (!changed) return failure("autostart_failed: " + changed.error());
  if (folder) {
    if (Status saved = save_autostart_pref(*folder, *enabled); !saved) {
      std::cerr << "could not save autostart to " << folder->string() << ": " << saved.error()
                << std::endl;
    }
  }
  return serialize_app_prefs(read_app_prefs(app));
}

Expected<json::Value> health_state_command(App& app, const CommandArguments&) {
  HealthState health;
  {
    auto shared = lock_shared(app);
    // Before any health result exists, the page receives checking_health().
    health = shared->health.value_or(checking_health());
  }
  return serialize_health(health);
}

Expected<json::Value> session_state_command(App& app, const CommandArguments&) {
  SessionState session;
  {
    auto shared = lock_shared(app);
    session = shared->session;
  }
  return serialize_session_state(session);
}

Expected<json::Value> take_new_server_notice_command(App& app, const CommandArguments&) {
  // Reading and clearing the flag under one lock means each notice is reported true exactly once.
  auto shared = lock_shared(app);
  bool notice = shared->new_server_notice;
  shared->new_server_notice = false;
  return json::Value(notice);
}

Expected<json::Value> uptime_seconds_command(App&, const CommandArguments&) {
  // Integer division truncates, e.g. 1999 ms since boot reports 1.
  return json::Value(static_cast<std::uint64_t>(platform::milliseconds_since_boot() / 1000));
}

Expected<json::Value> setup_progress_command(App& app, const CommandArguments& arguments) {
  auto done = arguments.unsigned32("done");
  if (!done) return failure(done.error());
  auto total = arguments.unsigned32("total");
  if (!total) return failure(total.error());
  auto finished = arguments.boolean("finished");
  if (!finished) return failure(finished.error());
  std::optional<std::string> line;
  // When finished is true, line stays empty, which clears the setup line from shared state.
  if (!*finished) {
    line = "Set up your plant · " + std::to_string(*done) + " of " + std::to_string(*total);
  }
  {
    auto shared = lock_shared(app);
    // An unchanged line returns null without rebuilding the tray menu; a change rebuilds it after
    // the lock is released.
    if (shared->setup_line == line) return json::Value();
    shared->setup_line = std::move(line);
  }
  rebuild_tray_menu(app);
  return json::Value();
}

Expected<json::Value> forget_server_command(App& app, const CommandArguments&) {
  std::optional<HealthReason> reason;
  {
    auto shared = lock_shared(app);
    if (shared->health) reason = shared->health->reason;
  }
  // Only a server that was replaced may be forgotten; any other red lamp has another cause.
  bool replaced = reason == HealthReason::tls || reason == HealthReason::instance_changed ||
                  reason == HealthReason::fingerprint_changed;
  // With no health result yet, reason is empty, so this also returns not_applicable.
  if (!replaced) return failure("not_applicable");
  auto forgotten = forget_paired_server(app);
  if (!forgotten) return failure(forgotten.error());
  return serialize_forget_result(*forgotten);
}

Expected<json::Value> open_web_plain_command(App& app, const CommandArguments&) {
  std::string url = local_base_url(app) + "/";
  if (Status opened = app.shell().open_url(url); !opened) return failure(opened.error());
  return json::Value(url);
}

Expected<json::Value> pair_command(App& app, const CommandArguments& arguments) {
  auto text = arguments.text("code");
  if (!text) return failure(text.error());
  std::optional<std::string> code = normalize_invite_code(*text);
  // A code that does not normalize fails as invite_malformed before pairing is attempted.
  if (!code) return failure("invite_malformed");
  auto session = pair_with_invite(app, *code);
  if (!session) return failure(session.error());
  return serialize_session_state(*session);
}

void add_link_commands(std::vector<CommandEntry>& table) {
  auto sync = [&](std::string name, CommandBody body) {
    table.push_back({std::move(name), CommandMode::sync, std::move(body)});
  };
  auto task = [&](std::string name, CommandBody body) {
    table.push_back({std::move(name), CommandMode::task, std::move(body)});
  };
  sync("app_prefs", app_prefs_command);
  sync("set_port", set_port_command);
  sync("set_autostart", set_autostart_command);
  sync("health_state", health_state_command);
  sync("session_state", session_state_command);
  sync("take_new_server_notice", take_new_server_notice_command);
  sync("uptime_seconds", uptime_seconds_command);
  sync("setup_progress", setup_progress_command);
  sync("forget_server", forget_server_command);
  sync("open_web_plain", open_web_plain_command);
  task("pair", pair_command);
  // These lambdas adapt functions that take only App& to the CommandBody signature.
  task("service_state", [](App& app, const CommandArguments&) { return service_state(app); });
  task("start_service", [](App& app, const CommandArguments&) { return start_service(app); });
  task("trust_in_os", [](App& app, const CommandArguments&) { return trust_in_os(app); });
  task("os_trust_state", [](App& app, const CommandArguments&) { return os_trust_state(app); });
}

}  // namespace vexo
