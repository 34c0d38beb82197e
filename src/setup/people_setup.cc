/*
 * Two commands, each of which opens a paired connection and makes a single admin request. A
 * connection error is returned as it is; request and decoding errors go through command_failure
 * with the app. create_person returns just the new id as a JSON string, and person_invite returns
 * the serialized invite.
 */
#include "setup/people_setup.h"

#include "api/admin_calls.h"
#include "api/admin_records.h"
#include "api/server_connection.h"

namespace vexo {

Expected<json::Value> create_person(App& app, std::string name, std::string role,
                                    std::optional<std::string> site_id,
                                    std::optional<std::string> email) {
  auto connection = server_connection(app, PairingRequirement::required);
  if (!connection) return failure(connection.error());
  json::Object body{{"name", std::move(name)}, {"role", std::move(role)}};
  // Absent optional values are left out of the body, never sent as null.
  if (site_id) body.emplace_back("site_id", std::move(*site_id));
  if (email) body.emplace_back("email", std::move(*email));
  auto response = send_api_request(*connection, ApiRequest::post("/api/admin/people", body));
  if (!response) return command_failure(app, response.error());
  auto created = read_api_record<CreatedPerson>(*response, read_created_person);
  if (!created) return command_failure(app, created.error());
  return json::Value(created->person_id);
}

Expected<json::Value> person_invite(App& app, std::string person_id) {
  auto connection = server_connection(app, PairingRequirement::required);
  if (!connection) return failure(connection.error());
  // No lifetime is passed, so the request carries no expires_in_s and the server chooses the
  // lifetime. open_web_app passes 600 seconds instead.
  auto invite = create_invite(*connection, person_id);
  if (!invite) return command_failure(app, invite.error());
  return serialize_invite_response(*invite);
}

}  // namespace vexo
