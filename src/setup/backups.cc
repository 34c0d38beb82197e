/*
 * Admin backup commands. backup_now asks the server for a snapshot and returns it serialized.
 * set_backup_target sends a folder path itself, so that a refused folder's detail reaches the
 * page. Both need a paired connection, and their failures pass through command_failure.
 */
#include "setup/backups.h"

#include "api/admin_calls.h"
#include "api/admin_records.h"
#include "api/server_connection.h"
#include "base/utf8.h"

namespace vexo {

namespace {

std::expected<std::string, ApiError> read_reply_text(const HttpResponse& response) {
  auto body = response.read_body();
  // Unlike a record reply, a target reply cut short counts as lost on the way.
  if (!body) return std::unexpected(ApiError::transport(error_chain_text(body.error())));
  // Invalid UTF-8 is replaced rather than rejected, so any body that arrives in full becomes text.
  return replace_invalid_utf8(*body);
}

// The target reply outside 200..299 as the page sees it: a refused folder, or the failure.
Expected<json::Value> answer_refused_target(App& app, std::uint16_t status, const std::string& text) {
  // A body that cannot be read as a target error becomes an empty one and ends in the failure
  // below.
  TargetErrorBody body = read_target_error_body(text).value_or(TargetErrorBody{});
  // For example, 400 with {"error":"path_not_writable"} and no reason gives status refused, reason
  // not_writable and detail null.
  if (status == 400 && body.error == "path_not_writable") {
    return json::Object{
        {"status", "refused"},
        {"reason", body.reason.value_or("not_writable")},
        {"detail", body.detail ? json::Value(*body.detail) : json::Value()},
    };
  }
  return command_failure(app, ApiError::status(status, std::move(body.error), std::move(body.reason)));
}

}  // namespace

Expected<json::Value> backup_now(App& app) {
  auto connection = server_connection(app, PairingRequirement::required);
  if (!connection) return failure(connection.error());
  auto response = send_api_request(*connection, ApiRequest::post("/api/admin/snapshot"));
  if (!response) return command_failure(app, response.error());
  auto snapshot = read_api_record<Snapshot>(*response, read_snapshot);
  if (!snapshot) return command_failure(app, snapshot.error());
  return serialize_snapshot(*snapshot);
}

Expected<json::Value> set_backup_target(App& app, std::optional<std::string> path) {
  auto connection = server_connection(app, PairingRequirement::required);
  if (!connection) return failure(connection.error());
  // With no path the folder stays JSON null and is sent as {"path":null}.
  json::Value folder;
  if (path) {
    std::string_view trimmed = trim_white_space(*path);
    // A path of only white space is refused here as a 400 "invalid", with no request sent. Other
    // paths go out trimmed.
    if (trimmed.empty()) return command_failure(app, ApiError::status(400, "invalid"));
    folder = std::string(trimmed);
  }

  // Sent here rather than through send_api_request: a refusal's body carries a detail that the
  // runner's ErrorBody would drop.
  HttpRequest request = ApiRequest::put("/api/admin/backup/target", json::Object{{"path", folder}})
                            .to_http(connection->base_url);
  if (connection->token) {
    request.headers.push_back({"Authorization", "Bearer " + *connection->token, true});
  }
  if (!connection->client) return failure("transport: no HTTP client for " + request.url);
  auto response = connection->client->send(request);
  if (!response) {
    return command_failure(app, ApiError::transport(error_chain_text(response.error())));
  }
  auto text = read_reply_text(*response);
  if (!text) return command_failure(app, text.error());

  // Any status outside 2xx goes through the refusal mapping; only a success body is read as
  // backups.
  if (!response->success()) return answer_refused_target(app, response->status, *text);
  auto backups = read_backups(*text);
  // A 2xx body that is not a backups record is a bad response.
  if (!backups) return command_failure(app, ApiError::bad_response(backups.error().text()));
  return json::Object{{"status", "saved"}, {"backups", serialize_backups(*backups)}};
}

}  // namespace vexo
