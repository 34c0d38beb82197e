#pragma once
// The session and health records: what the user sees of the pairing and of the server's health.
// Both live in Shared; commands and events work on copies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "json/json.h"

namespace vexo {

class App;

enum class SessionPhase { waiting = 0, needs_invite = 1, pairing = 2, paired = 3 };
std::string_view session_phase_name(SessionPhase phase);

struct SessionState {
  SessionPhase phase = SessionPhase::waiting;
  std::optional<std::string> person_id;
  std::optional<std::string> role;
  std::optional<std::string> node_id;
  std::string label;
  std::optional<std::string> error;
  std::optional<std::string> refused;

  friend bool operator==(const SessionState&, const SessionState&) = default;
};

enum class Lamp { green = 0, grey = 1, red = 2 };
std::string_view lamp_name(Lamp lamp);

enum class HealthReason {
  checking = 0,
  ok = 1,
  unreachable = 2,
  tls = 3,
  instance_changed = 4,
  bad_response = 5,
  pin_mismatch = 6,
  fingerprint_changed = 7,
};
std::string_view health_reason_name(HealthReason reason);

struct HealthState {
  Lamp lamp = Lamp::grey;
  HealthReason reason = HealthReason::checking;
  std::optional<std::string> version;
  std::optional<std::string> instance_id;
  std::optional<std::string> fingerprint;
  std::optional<std::string> pinned;
  std::optional<std::string> detail;
  std::optional<std::uint64_t> checked_at;
  std::optional<std::uint64_t> seq_high;
  std::optional<std::uint64_t> journal_exported_seq;
  std::optional<std::uint64_t> journal_exported_at;

  friend bool operator==(const HealthState&, const HealthState&) = default;
};

// "Linux PC · " followed by the computer name ("localhost" when it cannot be had).
std::string node_label();
// Wall-clock milliseconds since 1970; 0 for a clock before 1970.
std::uint64_t now_unix_ms();

// Phase "waiting" with the node label; everything else absent.
SessionState initial_session();
// Lamp grey, reason "checking", everything else absent.
HealthState checking_health();

json::Value serialize_session_state(const SessionState& session);
json::Value serialize_health(const HealthState& health);

// Broadcasts "session" with the record to every page. Never call it while holding the state lock.
Status emit_session(App& app, const SessionState& session);

}  // namespace vexo
