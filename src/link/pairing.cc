/*
 * Turns an invite code into a paired station node. A second start stores its --invite code in
 * Shared and wakes the watcher. pair_with_invite signs a proof with the node key and posts it over
 * a connection that carries no token. It then moves the shared session from pairing to paired or
 * needs_invite and emits each step. The node is taken from Shared or made fresh, and it is saved
 * with its new token only after the server accepts it.
 */
#include "link/pairing.h"

#include <chrono>
#include <optional>

#include "api/server_connection.h"
#include "state/node_key.h"
#include "state/shared.h"
#include "state/stored_files.h"
#include "tray/tray.h"
#include "args/invite_code.h"
#include "json/record.h"

namespace vexo {

// The reply of POST /api/pair; instance_id is required but not used.
struct PairResponse {
  std::string token;
  std::string person_id;
  std::string role;
  std::string node_id;
  std::string instance_id;
};

// All five fields are required, so a reply that lacks any of them, instance_id included, fails to
// decode and becomes a bad-response error.
template <>
struct json::Schema<PairResponse> {
  static constexpr std::string_view name = "PairResponse";
  static std::vector<Field<PairResponse>> fields() {
    return {required("token", &PairResponse::token), required("person_id", &PairResponse::person_id),
            required("role", &PairResponse::role), required("node_id", &PairResponse::node_id),
            required("instance_id", &PairResponse::instance_id)};
  }
};

namespace {

// The keys go in the order code, node, node_proof. `at` is the same millisecond time that was
// signed.
std::string pair_request_body(const std::string& code, const StationNode& node,
                              const SignedNodeProof& proof, const std::string& label,
                              std::uint64_t at) {
  return json::write_compact(json::Object{
      {"code", code},
      {"node", json::Object{
                   {"node_id", node.node_id},
                   {"public_key", proof.public_key},
                   {"kind", "station"},
                   {"label", label},
               }},
      {"node_proof", json::Object{
                         {"at", json::Value(at)},
                         {"sig", proof.sig},
                     }},
  });
}

json::Result<PairResponse> read_pair_response(std::string_view text) {
  return json::decode<PairResponse>(text);
}

// Reads the session again after the emit, so the caller gets Shared's state at return time, not
// the copy that was emitted.
SessionState copy_session(App& app) {
  auto shared = lock_shared(app);
  return shared->session;
}

}  // namespace

void on_second_instance(App& app, std::vector<std::string> arguments, std::string) {
  // The window is shown even when the arguments carry no invite.
  show_main_window(app);
  if (arguments.empty()) return;
  // The second start's options follow the program path and read as the first start's do.
  std::vector<std::string> options(std::make_move_iterator(arguments.begin() + 1),
                                   std::make_move_iterator(arguments.end()));
  // The invite is empty when no valid --invite is given, and in that case Shared and the wake-up
  // are left alone.
  std::optional<std::string> code = parse_command_line(options).invite;
  if (!code) return;
  auto shared = lock_shared(app);
  shared->pending_invite = std::move(code);
  shared->invite_fresh = true;
  shared->wake->notify();
}

Expected<SessionState> pair_with_invite(App& app, const std::string& code) {
  // The pair request never carries a token, even when the node still holds one.
  auto connection = server_connection(app, PairingRequirement::not_required);
  // Fails here, before the session changes or anything is emitted, when no pinned connection
  // exists.
  if (!connection) return failure(connection.error());

  StationNode node;
  {
    auto shared = lock_shared(app);
    // A new identity stays with this attempt only; the shared node changes only when it pairs.
    node = shared->station ? *shared->station : new_node_identity();
  }
  std::string label = node_label();
  // One timestamp serves both the signature and the request body.
  std::uint64_t at = now_unix_ms();
  auto proof = sign_node_proof(node.private_key, node.node_id, at);
  // A key that cannot sign ends the attempt before the session moves to pairing.
  if (!proof) return failure(proof.error());

  SessionState pairing;
  {
    auto shared = lock_shared(app);
    // Pairing is published before the request, so it shows for the length of the network call.
    shared->session.phase = SessionPhase::pairing;
    shared->session.error.reset();
    shared->session.node_id = node.node_id;
    pairing = shared->session;
  }
  (void)emit_session(app, pairing);

  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = api_url(connection->base_url, "/api/pair");
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = pair_request_body(code, node, *proof, label, at);

  // Transport failures and unreadable replies both come out as ApiError, so one branch handles
  // every failed exchange.
  auto reply = [&]() -> std::expected<PairResponse, ApiError> {
    auto response = send_api_request(*connection, request);
    if (!response) return std::unexpected(std::move(response.error()));
    return read_api_record<PairResponse>(*response, read_pair_response);
  }();

  // A refused attempt still returns success, with phase needs_invite; nothing is saved on this
  // path.
  if (!reply) {
    std::string text = api_error_text(reply.error());
    SessionState refused;
    {
      auto shared = lock_shared(app);
      shared->session.phase = SessionPhase::needs_invite;
      shared->session.error = std::move(text);
      refused = shared->session;
    }
    (void)emit_session(app, refused);
    return copy_session(app);
  }

  // The token and person come from the reply, and the node is saved before the session turns
  // paired.
  node.token = reply->token;
  node.person_id = reply->person_id;
  node.paired_at = now_unix_ms();
  save_station_node(app, node);
  SessionState paired;
  {
    auto shared = lock_shared(app);
    // The watcher counts its 30 seconds to the next session check from this pairing.
    shared->last_session_check = std::chrono::steady_clock::now();
    shared->session.phase = SessionPhase::paired;
    shared->session.person_id = reply->person_id;
    shared->session.role = reply->role;
    shared->session.node_id = reply->node_id;
    shared->session.error.reset();
    // error and refused are both cleared, so a paired session carries no trace of an earlier
    // failure or refusal.
    shared->session.refused.reset();
    paired = shared->session;
  }
  (void)emit_session(app, paired);
  return copy_session(app);
}

}  // namespace vexo
