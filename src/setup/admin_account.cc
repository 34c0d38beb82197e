/*
 * Sets the paired person's e-mail and password on the server through two admin requests, sent in
 * that order.
 */
#include "setup/admin_account.h"

#include "api/admin_calls.h"
#include "api/server_connection.h"
#include "state/shared.h"

namespace vexo {

Expected<json::Value> save_admin(App& app, std::optional<std::string> email,
                                 std::optional<std::string> password) {
  std::string person_id;
  {
    // The shared lock covers only reading the person id and is released before any network call.
    auto shared = lock_shared(app);
    if (!shared->station || !shared->station->person_id) return failure("not paired");
    person_id = *shared->station->person_id;
  }
  auto connection = server_connection(app, PairingRequirement::required);
  // Connection failures are returned as their text, unlike request failures, which go through
  // command_failure.
  if (!connection) return failure(connection.error());
  // One path segment whatever the id holds.
  std::string person_path = "/api/admin/people/" + encode_url_component(person_id);

  // A 2xx answer is success whatever its body: it is never read.
  if (email) {
    auto sent = send_api_request(
        *connection, ApiRequest::patch(person_path, json::Object{{"email", *email}}));
    if (!sent) return command_failure(app, sent.error());
  }
  // Sent only once any e-mail change has succeeded. With neither value, no request goes out and
  // null is returned.
  if (password) {
    auto sent = send_api_request(*connection,
                                 ApiRequest::post(person_path + "/password",
                                                  json::Object{{"new_password", *password}}));
    if (!sent) return command_failure(app, sent.error());
  }
  return json::Value();
}

}  // namespace vexo
