#include "link/watcher.h"

#include <iostream>

#include "api/server_connection.h"
#include "state/fingerprint.h"
#include "link/forget.h"
#include "link/pairing.h"
#include "runtime/runtime.h"
#include "service/service.h"
#include "state/shared.h"
#include "client/http_client.h"
#include "shell/shell.h"
#include "health/health.h"
#include "health/publish.h"

namespace vexo {

struct ServerWatcher::TurnCopy {
  std::optional<TrustPin> pin;
  std::shared_ptr<HttpClient> pinned_client;
  std::string base_url;
  std::uint64_t generation = 0;
};

namespace {

bool replaced_server(HealthReason reason) {
  return reason == HealthReason::tls || reason == HealthReason::instance_changed ||
         reason == HealthReason::fingerprint_changed;
}

HealthState bad_response_record(Lamp lamp, std::string detail, std::uint64_t checked_at) {
  HealthState record;
  record.lamp = lamp;
  record.reason = HealthReason::bad_response;
  record.detail = std::move(detail);
  record.checked_at = checked_at;
  return record;
}

}  // namespace

ServerWatcher::ServerWatcher(App& app, WatcherOptions options)
    : app_(app), options_(std::move(options)) {
  if (!options_.query_service) options_.query_service = query_service_state;
  if (!options_.clock) options_.clock = [] { return std::chrono::steady_clock::now(); };
}

ServerWatcher::~ServerWatcher() = default;

bool ServerWatcher::start() {
  auto client = build_http_client().accept_any_certificate().build();
  if (!client) {
    publish_health(app_, bad_response_record(Lamp::grey, "HTTP client: " + error_chain_text(client.error()),
                                             now_unix_ms()));
    return false;
  }
  first_contact_client_ = std::move(*client);
  auto shared = lock_shared(app_);
  wake_ = shared->wake;
  return true;
}

void ServerWatcher::run() {
  if (!start()) return;
  for (;;) {
    if (turn() == TurnEnd::wait) wait();
  }
}

void ServerWatcher::wait() { wake_->wait_for(options_.period); }

ServerWatcher::TurnEnd ServerWatcher::turn() {
  TurnCopy copy;
  {
    auto shared = lock_shared(app_);
    copy.pin = shared->pin;
    copy.pinned_client = shared->pinned_client;
    copy.base_url = "https://127.0.0.1:" + std::to_string(shared->port);
    copy.generation = shared->generation;
  }

  HealthState record;
  if (copy.pin && copy.pinned_client) {
    ProbeOutcome outcome = probe_health(copy.pinned_client, copy.base_url);
    record = build_health(outcome, copy.pin->instance_id, copy.pin->fingerprint, now_unix_ms());
  } else if (copy.pin) {
    record = bad_response_record(
        Lamp::red, "the pinned CA in trust.json cannot be read; delete the file to pin again",
        now_unix_ms());
    record.pinned = copy.pin->fingerprint;
  } else {
    record = first_contact(copy);
  }

  {
    auto shared = lock_shared(app_);
    // A server was forgotten while this turn talked to it: what it learned is about the old one.
    if (shared->generation != copy.generation) return TurnEnd::next_turn_now;
  }

  if (automatic_forget(copy, record)) return TurnEnd::next_turn_now;

  bool green = record.lamp == Lamp::green;
  publish_health(app_, std::move(record));
  report_service();
  if (green) keep_session();
  return TurnEnd::wait;
}

HealthState ServerWatcher::first_contact(const TurnCopy& copy) {
  std::uint64_t checked_at = now_unix_ms();
  ProbeOutcome outcome = probe_health(first_contact_client_, copy.base_url);
  HealthState record = build_health(outcome, std::nullopt, std::nullopt, checked_at);
  const HealthBody* body = healthy_body(outcome);
  if (!body) return record;

  auto ca_rejected = [&](const std::string& error) {
    record.lamp = Lamp::grey;
    record.reason = HealthReason::bad_response;
    record.detail = "/api/trust/ca.crt: " + error;
    return record;
  };
  auto served = fetch_ca_text(first_contact_client_, copy.base_url);
  if (!served) return ca_rejected(served.error());
  auto fingerprint = parse_ca_pem(*served);
  if (!fingerprint) return ca_rejected(fingerprint.error());
  // Trust on first use, but only of the CA the server itself announces.
  if (*fingerprint != body->fingerprint) {
    record.lamp = Lamp::red;
    record.reason = HealthReason::pin_mismatch;
    record.detail = "/api/trust/ca.crt is " + *fingerprint;
    return record;
  }
  auto client = pinned_client(*served);
  if (!client) {
    return bad_response_record(Lamp::grey, "pinned CA rejected: " + client.error(), now_unix_ms());
  }

  TrustPin pin{body->fingerprint, *served, body->instance_id, checked_at};
  std::optional<SessionState> lost_session;
  {
    // trust.json is written under the lock on purpose: the file and Shared.pin never disagree
    // about which CA a concurrent reader sees pinned.
    auto shared = lock_shared(app_);
    if (shared->data_dir) save_trust_pin(*shared->data_dir, pin);
    // A token held at first contact was issued by a server this run never pinned (trust.json was
    // lost or damaged, station-node.bin was not), and whatever answered on the port now may be
    // another one. The token goes only to the server that issued it, so the session is lost here,
    // in the same step that makes the pinned client usable: no call can carry the token to the
    // newly pinned server. The node keeps its id and key and needs an invite again.
    if (shared->station && shared->station->token) {
      lose_session(*shared, *shared->station);
      lost_session = shared->session;
    }
    shared->pin = pin;
    shared->pinned_client = std::move(*client);
  }
  if (lost_session) (void)emit_session(app_, *lost_session);
  record.pinned = pin.fingerprint;
  return record;
}

bool ServerWatcher::automatic_forget(const TurnCopy& copy, const HealthState& record) {
  if (!copy.pin || !replaced_server(record.reason)) return false;
  {
    auto shared = lock_shared(app_);
    if (!shared->pending_invite || !shared->invite_fresh) return false;
  }
  auto forgotten = forget_paired_server(app_);
  if (!forgotten) {
    std::cerr << "could not forget the old server: " << forgotten.error() << std::endl;
    auto shared = lock_shared(app_);
    shared->pending_invite.reset();
    return false;
  }
  {
    auto shared = lock_shared(app_);
    shared->invite_fresh = false;
    shared->new_server_notice = true;
  }
  (void)app_.shell().emit("server_forgotten", "null");
  return true;
}

void ServerWatcher::report_service() {
  auto state = await_blocking<ServiceState>(app_.runtime(), options_.query_service);
  (void)emit_service(app_, state.value_or(ServiceState::unknown));
}

void ServerWatcher::keep_session() {
  StationNode node;
  bool due = false;
  std::optional<std::string> invite;
  {
    auto shared = lock_shared(app_);
    if (!shared->pinned_client) return;
    if (!shared->station) shared->station = new_node_identity();
    node = *shared->station;
    auto now = options_.clock();
    due = !shared->last_session_check ||
          std::chrono::duration_cast<std::chrono::seconds>(now - *shared->last_session_check) >=
              options_.session_interval;
    invite = std::move(shared->pending_invite);
    shared->pending_invite.reset();
  }

  if (node.token) {
    // A node that holds a token is paired already; a pending invite is not used on it.
    if (!due) return;
    auto connection = server_connection(app_, PairingRequirement::required);
    if (!connection) return;
    auto session = fetch_session(*connection);
    if (session) {
      SessionState paired;
      {
        auto shared = lock_shared(app_);
        shared->last_session_check = options_.clock();
        shared->session.phase = SessionPhase::paired;
        shared->session.person_id = session->person_id;
        shared->session.role = session->role;
        shared->session.node_id = session->node_id;
        shared->session.refused.reset();
        paired = shared->session;
      }
      (void)emit_session(app_, paired);
    } else if (is_refusal(session.error())) {
      drop_session(app_, session.error());
    }
    return;
  }

  if (invite) {
    (void)pair_with_invite(app_, *invite);
    return;
  }

  SessionState session;
  {
    auto shared = lock_shared(app_);
    if (shared->session.phase != SessionPhase::pairing) {
      shared->session.phase = SessionPhase::needs_invite;
      shared->session.node_id = node.node_id;
    }
    session = shared->session;
  }
  (void)emit_session(app_, session);
}

void run_server_watcher(App& app) {
  ServerWatcher watcher(app);
  watcher.run();
}

}  // namespace vexo
