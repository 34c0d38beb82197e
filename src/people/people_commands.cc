/*
 * Implements the People view's two commands on top of server_connection: fetching and serializing
 * the people list, and revoking one device by id. Both need a paired connection. A missing
 * connection comes back as its own error text, and failures after that go through command_failure
 * with the app.
 */
#include "people/people_commands.h"

#include <algorithm>
#include <optional>

#include "api/admin_calls.h"
#include "api/admin_records.h"
#include "api/server_connection.h"
#include "state/shared.h"

namespace vexo {

Expected<json::Value> list_people(App& app) {
  auto connection = server_connection(app, PairingRequirement::required);
  if (!connection) return failure(connection.error());
  auto people = fetch_people(*connection);
  if (!people) return command_failure(app, people.error());
  return serialize_people(people->people);
}

bool is_valid_node_id(std::string_view node_id) {
  // Checks byte by byte against ASCII ranges, so any byte outside ASCII fails. For example, "a.b"
  // fails on '.', and 64 'a's pass while 65 fail on length.
  if (node_id.empty() || node_id.size() > 64) return false;
  return std::ranges::all_of(node_id, [](char character) {
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
           (character >= '0' && character <= '9') || character == '-' || character == '_';
  });
}

Expected<json::Value> revoke_node(App& app, std::string node_id) {
  std::optional<std::string> own_node_id;
  {
    auto shared = lock_shared(app);
    if (shared->station) own_node_id = shared->station->node_id;
  }
  // With no station the optional is empty and equals no id, so the check passes. The comparison is
  // exact, so another letter case goes on to the server.
  if (own_node_id == node_id) return failure("own_node");
  auto connection = server_connection(app, PairingRequirement::required);
  // The connection is checked before the id, so an unpaired PC answers "not paired" even for a
  // malformed id.
  if (!connection) return failure(connection.error());
  // The id goes into the path as it stands, so only ids that cannot name another path are sent.
  if (!is_valid_node_id(node_id)) return command_failure(app, ApiError::status(400, "invalid"));

  auto response =
      send_api_request(*connection, ApiRequest::post("/api/admin/nodes/" + node_id + "/revoke"));
  if (!response) return command_failure(app, response.error());
  auto revoked = read_api_record<Revoked>(*response, read_revoked);
  if (!revoked) return command_failure(app, revoked.error());
  return serialize_revoked(*revoked);
}

}  // namespace vexo
