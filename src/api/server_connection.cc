/*
 * Turns the shared state into per-call connections and runs API requests over them.
 * server_connection copies the port and the pinned client under the lock, plus the node's token
 * when pairing is required. send_api_request then adds the bearer header and sorts every outcome
 * into one ApiError variant, which api_error_text renders. fetch_session joins the runner to
 * read_api_record, and drop_session is the step a caller runs after a refusal.
 */
#include "api/server_connection.h"

#include "state/records.h"
#include "state/shared.h"
#include "state/stored_files.h"

namespace vexo {

namespace {

std::string base_url_for(std::uint16_t port) { return "https://127.0.0.1:" + std::to_string(port); }

// An absent code compares unequal to every literal, so a Status with no error code never counts.
bool is_identity_refusal(const std::optional<std::string>& code) {
  return code == "node_revoked" || code == "node_forgotten" || code == "node_key_mismatch";
}

}  // namespace

std::string local_base_url(App& app) {
  auto shared = lock_shared(app);
  return base_url_for(shared->port);
}

// The pin is checked before pairing, so without a pinned client the pairing state is never
// consulted. The client is copied as a shared pointer and the lock ends on return, so the request
// itself runs unlocked.
Expected<ServerConnection> server_connection(App& app, PairingRequirement requirement) {
  auto shared = lock_shared(app);
  if (!shared->pinned_client) return failure("the server's CA is not pinned yet");
  ServerConnection connection;
  connection.client = shared->pinned_client;
  if (requirement == PairingRequirement::required) {
    if (!shared->station || !shared->station->token) return failure("not paired");
    connection.token = shared->station->token;
  }
  connection.base_url = base_url_for(shared->port);
  return connection;
}

std::string api_url(std::string_view base_url, std::string_view path) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + std::string(path);
}

bool is_refusal(const ApiError& error) {
  const auto* answer = error.status_answer();
  return answer && (answer->status == 401 || answer->status == 403);
}

std::string api_error_text(const ApiError& error) {
  if (const auto* transport = std::get_if<ApiError::Transport>(&error.value)) {
    return "transport: " + transport->text;
  }
  if (const auto* bad = std::get_if<ApiError::BadResponse>(&error.value)) {
    return "bad response: " + bad->text;
  }
  if (const auto* too_large = std::get_if<ApiError::TooLarge>(&error.value)) {
    return "reply_too_large: " + too_large->text;
  }
  const auto& answer = std::get<ApiError::Status>(error.value);
  // An error code that is present but empty is still used, so status 400 with code "" and reason
  // "odd" renders as ": odd".
  std::string text = answer.error ? *answer.error : "http_" + std::to_string(answer.status);
  if (answer.reason) text += ": " + *answer.reason;
  return text;
}

// Only a message equal to the one just kept is dropped: a, a, b gives "a: b", while a, b, a keeps
// all three.
std::string error_chain_text(const HttpError& error) {
  std::string text;
  const std::string* previous = nullptr;
  for (const auto& message : error.chain) {
    if (previous && *previous == message) continue;
    if (previous) text += ": ";
    text += message;
    previous = &message;
  }
  return text;
}

HttpRequest ApiRequest::to_http(std::string_view base_url) const {
  HttpRequest request;
  request.method = method;
  request.url = api_url(base_url, path);
  if (json_body) {
    request.headers.push_back({"Content-Type", "application/json", false});
    request.body = json::write_compact(*json_body);
  }
  return request;
}

std::expected<HttpResponse, ApiError> send_api_request(const ServerConnection& connection,
                                                       const HttpRequest& request) {
  if (!connection.client) {
    return std::unexpected(ApiError::transport("no HTTP client for " + request.url));
  }
  // The token goes on a copy, so the caller's request never carries it.
  HttpRequest sent = request;
  if (connection.token) {
    sent.headers.push_back({"Authorization", "Bearer " + *connection.token, true});
  }
  auto response = connection.client->send(sent);
  if (!response) {
    std::string text = error_chain_text(response.error());
    // A client error flagged reply_too_large becomes TooLarge; every other failure to get a
    // response is Transport.
    return std::unexpected(response.error().reply_too_large ? ApiError::too_large(std::move(text))
                                                            : ApiError::transport(std::move(text)));
  }
  if (response->success()) return std::move(*response);

  // The error body is read only when it arrived whole. If it fails to decode, both fields stay
  // empty: {"error":"invite_invalid","reason":5} yields just "http_400".
  ErrorBody body;
  if (!response->body_error) {
    if (auto parsed = read_error_body(response->body)) body = std::move(*parsed);
  }
  return std::unexpected(
      ApiError::status(response->status, std::move(body.error), std::move(body.reason)));
}

std::expected<HttpResponse, ApiError> send_api_request(const ServerConnection& connection,
                                                       const ApiRequest& request) {
  return send_api_request(connection, request.to_http(connection.base_url));
}

json::Result<ErrorBody> read_error_body(std::string_view text) {
  return json::decode<ErrorBody>(text);
}

json::Result<SessionInfo> read_session_info(std::string_view text) {
  return json::decode<SessionInfo>(text);
}

std::string decoding_failure_text(const json::Error& error) {
  return "error decoding response body: " + error.text();
}

std::expected<SessionInfo, ApiError> fetch_session(const ServerConnection& connection) {
  auto response = send_api_request(connection, ApiRequest::get("/api/session"));
  if (!response) return std::unexpected(std::move(response.error()));
  return read_api_record<SessionInfo>(*response, read_session_info);
}

void drop_session(App& app, const ApiError& error) {
  const auto* answer = error.status_answer();
  const bool identity_refused = answer && is_identity_refusal(answer->error);
  SessionState session;
  {
    auto shared = lock_shared(app);
    // A brand-new identity is used when there is no node or the code is one of the three identity
    // refusals; otherwise the current node is passed on.
    lose_session(*shared, shared->station && !identity_refused ? *shared->station : new_node_identity());
    // Set after lose_session so the snapshot taken next carries this error's text.
    shared->session.refused = api_error_text(error);
    // Copied under the lock, so emit_session, which runs after the lock is released, sends one
    // consistent state.
    session = shared->session;
  }
  (void)emit_session(app, session);
}

}  // namespace vexo
