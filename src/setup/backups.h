#pragma once
// Backups: a snapshot taken at once, and the folder into which the server copies its snapshots.

#include <optional>
#include <string>

#include "base/status.h"
#include "json/json.h"

namespace vexo {

class App;

// POST /api/admin/snapshot; gives {"file", "seq_high", "epoch"}.
Expected<json::Value> backup_now(App& app);

// PUT /api/admin/backup/target with {"path": trimmed path} or {"path": null} (no more copies).
// Gives {"status": "saved", "backups"} or, for a folder the server refuses (400
// "path_not_writable"), {"status": "refused", "reason", "detail"}: a refusal is an answer for the
// folder field, not a failure, and does not lose the session. A blank path fails with "invalid"
// and sends nothing.
Expected<json::Value> set_backup_target(App& app, std::optional<std::string> path);

}  // namespace vexo
