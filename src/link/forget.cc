#include "link/forget.h"

#include <system_error>

#include "state/shared.h"
#include "state/stored_files.h"
#include "tray/tray.h"
#include "health/publish.h"

namespace vexo {

json::Value serialize_forget_result(const ForgetResult& result) {
  return json::Object{
      {"session", serialize_session_state(result.session)},
      {"health", serialize_health(result.health)},
  };
}

Status remove_if_exists(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
  // std::filesystem::remove reports a missing file as "nothing removed", not as an error.
  if (error && error != std::errc::no_such_file_or_directory) return failure(error.message());
  return {};
}

namespace {

// Runs every step, even after a failure, and keeps the first error.
Status forget_files(const std::filesystem::path& folder) {
  Status first;
  auto keep_first = [&](Status step) {
    if (!step && first) first = std::move(step);
  };
  for (std::string_view name : {trust_file_name, station_file_name}) {
    keep_first(remove_if_exists(folder / name));
    keep_first(remove_if_exists(folder / (std::string(name) + ".tmp")));
  }
  // settings.json is rewritten only when it holds a first task id, so a file without one stays
  // byte for byte as it was.
  if (load_settings(folder).setup_task_id) {
    keep_first(update_settings(folder, [](Settings& settings) { settings.setup_task_id.reset(); }));
  }
  return first;
}

}  // namespace

Expected<ForgetResult> forget_paired_server(App& app) {
  std::optional<std::filesystem::path> folder;
  {
    auto shared = lock_shared(app);
    folder = shared->data_dir;
  }
  if (folder) {
    if (Status removed = forget_files(*folder); !removed) {
      return failure("forget_failed: " + removed.error());
    }
  }
  {
    auto shared = lock_shared(app);
    shared->pin.reset();
    shared->pinned_client.reset();
    shared->station.reset();
    shared->session = initial_session();
    shared->last_session_check.reset();
    shared->os_trust.base_url.reset();
    shared->setup_line.reset();
    shared->health.reset();
    ++shared->generation;
  }
  rebuild_tray_menu(app);
  HealthState checking = checking_health();
  publish_health(app, checking);
  SessionState session;
  {
    auto shared = lock_shared(app);
    session = shared->session;
  }
  (void)emit_session(app, session);
  {
    auto shared = lock_shared(app);
    shared->wake->notify();
  }
  return ForgetResult{std::move(session), std::move(checking)};
}

}  // namespace vexo
