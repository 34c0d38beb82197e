#pragma once
// The core of every call to the local server's API: the connection taken from Shared for one call,
// URL joining, the request runner with its error type ApiError, the texts that commands return for
// those errors, reading a 2xx reply as a record, the session loss after a refused token, and
// GET /api/session.
//
// None of these hold the state lock across a request: server_connection copies what one call
// needs and releases it, so the watcher and several commands talk to the server at the same time
// over the shared pinned client.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/status.h"
#include "client/http_client.h"
#include "json/json.h"
#include "json/record.h"

namespace vexo {

class App;

// What one server call needs, copied from Shared for that call.
struct ServerConnection {
  std::string base_url;              // "https://127.0.0.1:{port}", no trailing slash
  std::optional<std::string> token;  // only on connections taken with the pairing requirement
  std::shared_ptr<HttpClient> client;
};

enum class PairingRequirement { not_required, required };

// "https://127.0.0.1:" and Shared.port.
std::string local_base_url(App& app);
// Fails with "the server's CA is not pinned yet" without a pinned client (whatever the pairing
// state), then, when pairing is required, with "not paired" without a node or its token.
Expected<ServerConnection> server_connection(App& app, PairingRequirement requirement);
// The base without its trailing slashes, then the path unchanged.
std::string api_url(std::string_view base_url, std::string_view path);

// The failure of one request through the runner.
struct ApiError {
  // Not sent, or no answer (refused, TLS, time limit): the error chain text of the client's error.
  struct Transport {
    std::string text;
  };
  // A 2xx answer whose body cannot be read or is not the expected record.
  struct BadResponse {
    std::string text;
  };
  // Any answer outside 200–299, with the server's ErrorBody when it sent one.
  struct Status {
    std::uint16_t status = 0;
    std::optional<std::string> error;
    std::optional<std::string> reason;
  };
  // An answer whose body is longer than the client reads (max_reply_body_bytes). Not a transport
  // failure: the server was reached and answered, and the page says so.
  struct TooLarge {
    std::string text;
  };

  std::variant<Transport, BadResponse, Status, TooLarge> value;

  static ApiError transport(std::string text) { return {Transport{std::move(text)}}; }
  static ApiError bad_response(std::string text) { return {BadResponse{std::move(text)}}; }
  static ApiError too_large(std::string text) { return {TooLarge{std::move(text)}}; }
  static ApiError status(std::uint16_t status, std::optional<std::string> error = std::nullopt,
                         std::optional<std::string> reason = std::nullopt) {
    return {Status{status, std::move(error), std::move(reason)}};
  }

  // The Status variant, or nullptr.
  const Status* status_answer() const { return std::get_if<Status>(&value); }
};

// True for a Status answer of 401 or 403: the token was refused and drop_session must run.
bool is_refusal(const ApiError& error);

// "transport: …", "bad response: …", "reply_too_large: …", or the server's error code (else
// "http_{status}") followed by ": " and its reason when it gave one.
std::string api_error_text(const ApiError& error);

// The messages of the chain joined with ": ", each one dropped that equals the one before it.
std::string error_chain_text(const HttpError& error);

// A request to the server API, named by its path under the base URL. The helpers cover what the
// commands send: GET, a bodiless POST, and JSON bodies for POST, PATCH and PUT.
struct ApiRequest {
  HttpMethod method = HttpMethod::get;
  std::string path;
  // Written as compact JSON with `Content-Type` "application/json" when present (a JSON null too).
  std::optional<json::Value> json_body;

  static ApiRequest get(std::string path) { return {HttpMethod::get, std::move(path), {}}; }
  static ApiRequest post(std::string path) { return {HttpMethod::post, std::move(path), {}}; }
  static ApiRequest post(std::string path, json::Value body) {
    return {HttpMethod::post, std::move(path), std::move(body)};
  }
  static ApiRequest patch(std::string path, json::Value body) {
    return {HttpMethod::patch, std::move(path), std::move(body)};
  }
  static ApiRequest put(std::string path, json::Value body) {
    return {HttpMethod::put, std::move(path), std::move(body)};
  }

  // The HTTP request for this connection's base URL.
  HttpRequest to_http(std::string_view base_url) const;
};

// Runs one request with the connection's client, adding "Authorization: Bearer {token}" (marked
// sensitive) when the connection carries a token. Gives the 2xx response, Transport when nothing
// came back, TooLarge for a body past the client's limit, or Status for any other status with the
// ErrorBody fields when the body is one.
// Never retries and never looks at a 2xx body.
std::expected<HttpResponse, ApiError> send_api_request(const ServerConnection& connection,
                                                       const HttpRequest& request);
std::expected<HttpResponse, ApiError> send_api_request(const ServerConnection& connection,
                                                       const ApiRequest& request);

// The server's error record; both members may be missing or null, others are ignored.
struct ErrorBody {
  std::optional<std::string> error;
  std::optional<std::string> reason;

  friend bool operator==(const ErrorBody&, const ErrorBody&) = default;
};
json::Result<ErrorBody> read_error_body(std::string_view text);

}  // namespace vexo

template <>
struct vexo::json::Schema<vexo::ErrorBody> {
  static constexpr std::string_view name = "ErrorBody";
  static std::vector<Field<ErrorBody>> fields() {
    return {nullable("error", &ErrorBody::error), nullable("reason", &ErrorBody::reason)};
  }
};

namespace vexo {

// The reply of GET /api/session.
struct SessionInfo {
  std::string person_id;
  std::string role;
  std::string node_id;
  bool has_password = false;

  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};
json::Result<SessionInfo> read_session_info(std::string_view text);

}  // namespace vexo

template <>
struct vexo::json::Schema<vexo::SessionInfo> {
  static constexpr std::string_view name = "SessionInfo";
  static std::vector<Field<SessionInfo>> fields() {
    return {required("person_id", &SessionInfo::person_id), required("role", &SessionInfo::role),
            required("node_id", &SessionInfo::node_id),
            defaulted("has_password", &SessionInfo::has_password)};
  }
};

namespace vexo {

// The text a failed decoding of a 2xx body carries: "error decoding response body: " and the
// reader's message with its place.
std::string decoding_failure_text(const json::Error& error);

// Reads a 2xx reply as a record: the whole body, decoded by `decode` (text → json::Result<T>).
// A body cut short or a record that does not fit is BadResponse with the error chain text.
template <typename T, typename Decode>
std::expected<T, ApiError> read_api_record(const HttpResponse& response, Decode&& decode) {
  auto body = response.read_body();
  if (!body) return std::unexpected(ApiError::bad_response(error_chain_text(body.error())));
  json::Result<T> record = decode(std::string_view(*body));
  if (!record) return std::unexpected(ApiError::bad_response(decoding_failure_text(record.error())));
  return std::move(*record);
}

// The same for a record that has a json::Schema, decoded by json::decode<T>.
template <json::HasSchema T>
std::expected<T, ApiError> read_api_record(const HttpResponse& response) {
  return read_api_record<T>(response, [](std::string_view text) { return json::decode<T>(text); });
}

// GET /api/session through the runner, read as SessionInfo. Never calls drop_session itself.
std::expected<SessionInfo, ApiError> fetch_session(const ServerConnection& connection);

// The session loss after a 401 or 403: the node keeps its id and key (or gets a brand-new identity
// when the server's code is "node_revoked", "node_forgotten" or "node_key_mismatch"), loses its
// token, person and pairing time, is saved, and the session turns "needs_invite" with `refused`
// set to the error's text; then "session" is emitted.
void drop_session(App& app, const ApiError& error);

}  // namespace vexo
