#pragma once
// The setup's first test work order, remembered in settings.json as setup_task_id so that the
// checklist can find it again among all work orders.

#include <optional>
#include <string>

#include "base/status.h"
#include "json/json.h"

namespace vexo {

class App;

// POST /api/admin/work-orders with {"title", "description"?, "assignee_id", "site_id"?,
// "priority": "medium"}; gives {"work_order_id", "number"}. A failure to remember the id is only
// written to the standard error stream: the work order exists on the server all the same.
Expected<json::Value> create_first_task(App& app, std::string title,
                                        std::optional<std::string> description,
                                        std::string assignee_id,
                                        std::optional<std::string> site_id);

}  // namespace vexo
