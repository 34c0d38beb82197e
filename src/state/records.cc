/*
 * Names the enum values and turns the session and health records into JSON. Each serializer writes
 * every field in a fixed order, with each absent optional written as JSON null. emit_session sends
 * the compact text of a session record through the app's shell as the "session" event.
 */
#include "state/records.h"

#include <chrono>

#include "state/shared.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace vexo {
namespace {

// An absent value becomes JSON null rather than being left out, so every key is always present.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

json::Value optional_integer(const std::optional<std::uint64_t>& number) {
  return number ? json::Value(*number) : json::Value();
}

}  // namespace

// Each switch covers every enumerator. The return after it is reached only for a value outside the
// enum, such as one cast from an integer, and falls back to the default state's name.
std::string_view session_phase_name(SessionPhase phase) {
  switch (phase) {
    case SessionPhase::waiting: return "waiting";
    case SessionPhase::needs_invite: return "needs_invite";
    case SessionPhase::pairing: return "pairing";
    case SessionPhase::paired: return "paired";
  }
  return "waiting";
}

std::string_view lamp_name(Lamp lamp) {
  switch (lamp) {
    case Lamp::green: return "green";
    case Lamp::grey: return "grey";
    case Lamp::red: return "red";
  }
  return "grey";
}

std::string_view health_reason_name(HealthReason reason) {
  switch (reason) {
    case HealthReason::checking: return "checking";
    case HealthReason::ok: return "ok";
    case HealthReason::unreachable: return "unreachable";
    case HealthReason::tls: return "tls";
    case HealthReason::instance_changed: return "instance_changed";
    case HealthReason::bad_response: return "bad_response";
    case HealthReason::pin_mismatch: return "pin_mismatch";
    case HealthReason::fingerprint_changed: return "fingerprint_changed";
  }
  return "checking";
}

std::string node_label() {
  // "localhost" is what a Linux system calls itself when it has no host name of its own.
  std::string label = "Linux PC · ";
  label += platform::computer_name().value_or("localhost");
  return label;
}

std::uint64_t now_unix_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which is clamped to 0 rather than wrapping to
  // a huge unsigned value.
  return milliseconds < 0 ? 0 : static_cast<std::uint64_t>(milliseconds);
}

// Only the label is set; every other field keeps its default from SessionState.
SessionState initial_session() {
  SessionState session;
  session.label = node_label();
  return session;
}

HealthState checking_health() { return HealthState{}; }

// The key order here is the order in the JSON text, and the tests compare that text exactly.
json::Value serialize_session_state(const SessionState& session) {
  return json::Object{
      {"phase", json::Value(session_phase_name(session.phase))},
      {"person_id", optional_text(session.person_id)},
      {"role", optional_text(session.role)},
      {"node_id", optional_text(session.node_id)},
      {"label", json::Value(session.label)},
      {"error", optional_text(session.error)},
      {"refused", optional_text(session.refused)},
  };
}

json::Value serialize_health(const HealthState& health) {
  return json::Object{
      {"lamp", json::Value(lamp_name(health.lamp))},
      {"reason", json::Value(health_reason_name(health.reason))},
      {"version", optional_text(health.version)},
      {"instance_id", optional_text(health.instance_id)},
      {"fingerprint", optional_text(health.fingerprint)},
      {"pinned", optional_text(health.pinned)},
      {"detail", optional_text(health.detail)},
      {"checked_at", optional_integer(health.checked_at)},
      {"seq_high", optional_integer(health.seq_high)},
      {"journal_exported_seq", optional_integer(health.journal_exported_seq)},
      {"journal_exported_at", optional_integer(health.journal_exported_at)},
  };
}

// Reads nothing from Shared, so callers pass a copy taken under the lock and call this after
// releasing it. The shell's Status is returned unchanged.
Status emit_session(App& app, const SessionState& session) {
  return app.shell().emit("session", json::write_compact(serialize_session_state(session)));
}

}  // namespace vexo
