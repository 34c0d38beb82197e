#pragma once
// The health probe of GET /api/health with its reply record, the fetch of the server's CA text
// from GET /api/trust/ca.crt, and the rules that turn a probe's outcome and the current pin into
// the HealthState the lamp shows.
//
// Neither request goes through the API request runner: they carry no bearer token and never drop
// the session. The client handed in decides the TLS trust (pinned, first contact or OS trust).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "state/records.h"
#include "base/status.h"
#include "json/json.h"
#include "json/record.h"

namespace vexo {

class HttpClient;

struct HealthBody {
  std::string version;
  std::string instance_id;
  std::string fingerprint;
  std::optional<std::uint64_t> seq_high;
  std::optional<std::uint64_t> journal_exported_seq;
  std::optional<std::uint64_t> journal_exported_at;

  friend bool operator==(const HealthBody&, const HealthBody&) = default;
};
json::Result<HealthBody> read_health_body(std::string_view text);

}  // namespace vexo

template <>
struct vexo::json::Schema<vexo::HealthBody> {
  static constexpr std::string_view name = "HealthBody";
  static std::vector<Field<HealthBody>> fields() {
    return {required("version", &HealthBody::version),
            required("instance_id", &HealthBody::instance_id),
            required("fingerprint", &HealthBody::fingerprint),
            nullable("seq_high", &HealthBody::seq_high),
            nullable("journal_exported_seq", &HealthBody::journal_exported_seq),
            nullable("journal_exported_at", &HealthBody::journal_exported_at)};
  }
};

namespace vexo {

// The outcome of one probe: one of five cases.
struct ProbeHealthy {
  HealthBody body;
};
// 2xx, but the body could not be read or is not a HealthBody: the error chain text.
struct ProbeBadResponse {
  std::string text;
};
// Any status outside 200–299.
struct ProbeHttpStatus {
  std::uint16_t status = 0;
};
// The request failed and its text holds none of the TLS words.
struct ProbeUnreachable {
  std::string text;
};
// The request failed and its text holds a TLS word.
struct ProbeTls {
  std::string text;
};
using ProbeOutcome =
    std::variant<ProbeHealthy, ProbeBadResponse, ProbeHttpStatus, ProbeUnreachable, ProbeTls>;

// The body of a healthy outcome, or nullptr.
const HealthBody* healthy_body(const ProbeOutcome& outcome);

// True when `text`, its ASCII capitals lowered, contains one of the words by which TLS stacks
// name certificate and handshake failures.
bool names_tls_failure(std::string_view text);

// GET {base}/api/health; every failure ends in an outcome, nothing is retried.
ProbeOutcome probe_health(const std::shared_ptr<HttpClient>& client, std::string_view base_url);

// GET {base}/api/trust/ca.crt: the body as UTF-8 text (invalid sequences become U+FFFD), or the
// error text ("HTTP {status}" for a status outside 200–299).
Expected<std::string> fetch_ca_text(const std::shared_ptr<HttpClient>& client,
                                    std::string_view base_url);

// The record for an outcome, given the pin's instance id and fingerprint (absent without a pin).
// A changed instance wins over a changed fingerprint; without a pin a healthy answer is green.
HealthState build_health(const ProbeOutcome& outcome,
                         const std::optional<std::string>& pinned_instance_id,
                         const std::optional<std::string>& pinned_fingerprint,
                         std::uint64_t checked_at);

// The tray menu's status line for a record.
std::string_view health_status_text(const HealthState& health);

}  // namespace vexo
