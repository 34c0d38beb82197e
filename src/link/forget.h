#pragma once
// Forgetting a server: the pin, the node and the first task id go, Shared starts over, and the
// watcher's next turn makes a first contact with whatever server answers now.

#include <filesystem>

#include "state/records.h"
#include "base/status.h"

namespace vexo {

class App;

struct ForgetResult {
  SessionState session;
  HealthState health;
};
json::Value serialize_forget_result(const ForgetResult& result);

// Deletes the file; a file that is already gone counts as success.
Status remove_if_exists(const std::filesystem::path& path);

// Deletes trust.json, station-node.bin (each with its ".tmp" sibling) and the settings'
// setup_task_id, then resets Shared, publishes the checking record, emits "session" and wakes the
// watcher. The first file error stops it before Shared is touched: "forget_failed: {error}".
Expected<ForgetResult> forget_paired_server(App& app);

}  // namespace vexo
