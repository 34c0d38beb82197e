/*
 * Creates the setup's first work order with one POST, decodes the answer, and then stores the new
 * id as setup_task_id in the settings file of the app's data folder, if there is one. The shared
 * state is locked only long enough to copy the folder path, so the file write happens without the
 * lock held. Connection errors are returned as they are; request and decoding errors go through
 * command_failure with the app.
 */
#include "setup/first_task.h"

#include <filesystem>
#include <iostream>

#include "api/admin_calls.h"
#include "api/admin_records.h"
#include "api/server_connection.h"
#include "state/shared.h"
#include "state/stored_files.h"

namespace vexo {

Expected<json::Value> create_first_task(App& app, std::string title,
                                        std::optional<std::string> description,
                                        std::string assignee_id,
                                        std::optional<std::string> site_id) {
  json::Object body{{"title", std::move(title)}};
  if (description) body.emplace_back("description", std::move(*description));
  body.emplace_back("assignee_id", std::move(assignee_id));
  if (site_id) body.emplace_back("site_id", std::move(*site_id));
  // The priority is always "medium"; the caller cannot choose it.
  body.emplace_back("priority", "medium");

  auto connection = server_connection(app, PairingRequirement::required);
  if (!connection) return failure(connection.error());
  auto response = send_api_request(*connection, ApiRequest::post("/api/admin/work-orders", body));
  // From here on errors go through command_failure with the app. This is the path on which the
  // tests see a 401 or 403 lose the session.
  if (!response) return command_failure(app, response.error());
  auto created = read_api_record<CreatedWorkOrder>(*response, read_created_work_order);
  if (!created) return command_failure(app, created.error());

  std::optional<std::filesystem::path> folder;
  {
    auto shared = lock_shared(app);
    folder = shared->data_dir;
  }
  // Without a data folder nothing is remembered, and the work order is still returned as a
  // success.
  if (folder) {
    // Through the shared read-modify-write, so a port or autostart change made at the same time
    // is not lost, and every key this command does not own is written back as it was.
    Status saved = update_settings(*folder, [&](Settings& settings) {
      settings.setup_task_id = created->work_order_id;
    });
    // A failed save is only logged, and the created work order is still returned.
    if (!saved) {
      std::cerr << "could not save the first task to " << folder->string() << ": "
                << saved.error() << std::endl;
    }
  }
  return serialize_created_work_order(*created);
}

}  // namespace vexo
