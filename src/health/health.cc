/*
 * Talks to the server's health and CA endpoints and turns what comes back into the lamp record.
 * probe_health sorts every result of GET /api/health into one of the five outcome cases. It uses
 * names_tls_failure to split transport errors into TLS and unreachable, and decodes the body as a
 * HealthBody. build_health maps an outcome plus the pinned instance and fingerprint onto a
 * HealthState, and health_status_text turns that record into the menu line. fetch_ca_text follows
 * the same request steps for the CA text, but ends in a plain text or failure.
 */
#include "health/health.h"

#include <array>

#include "api/server_connection.h"
#include "state/fingerprint.h"
#include "base/utf8.h"
#include "client/http_client.h"

namespace vexo {

namespace {

// Searched in this order; any one anywhere in the lowered text makes the failure a TLS failure.
constexpr std::array<std::string_view, 10> tls_words = {
    "certificate",    "tls",           "ssl",          "handshake", "schannel",
    "not trusted",    "authority",     "principal name", "unknownissuer", "notvalidforname",
};

std::string without_trailing_slashes(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url);
}

// Only the lamp, reason, detail, pin and time are set. The version, instance, fingerprint and
// sequence fields keep their empty defaults in every failed record.
HealthState failed(Lamp lamp, HealthReason reason, std::string detail,
                   const std::optional<std::string>& pinned, std::uint64_t checked_at) {
  HealthState health;
  health.lamp = lamp;
  health.reason = reason;
  health.detail = std::move(detail);
  health.pinned = pinned;
  health.checked_at = checked_at;
  return health;
}

}  // namespace

json::Result<HealthBody> read_health_body(std::string_view text) {
  return json::decode<HealthBody>(text);
}

const HealthBody* healthy_body(const ProbeOutcome& outcome) {
  const auto* healthy = std::get_if<ProbeHealthy>(&outcome);
  return healthy ? &healthy->body : nullptr;
}

bool names_tls_failure(std::string_view text) {
  std::string lowered(text);
  // Only ASCII capitals are lowered; other bytes, including multibyte UTF-8, pass through as they
  // are.
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view word : tls_words) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

// The checks run in order: transport failure, then status, then reading the body, then decoding
// it. The first one that fails decides the outcome.
ProbeOutcome probe_health(const std::shared_ptr<HttpClient>& client, std::string_view base_url) {
  std::string url = without_trailing_slashes(base_url) + "/api/health";
  if (!client) return ProbeUnreachable{"no HTTP client for " + url};
  auto response = client->send(HttpRequest{HttpMethod::get, url, {}, std::nullopt});
  if (!response) {
    std::string text = error_chain_text(response.error());
    // For example, "invalid peer certificate: UnknownIssuer" becomes ProbeTls, while "connection
    // refused" becomes ProbeUnreachable.
    if (names_tls_failure(text)) return ProbeTls{std::move(text)};
    return ProbeUnreachable{std::move(text)};
  }
  if (!response->success()) return ProbeHttpStatus{response->status};
  auto body = response->read_body();
  if (!body) return ProbeBadResponse{error_chain_text(body.error())};
  auto health = read_health_body(*body);
  if (!health) return ProbeBadResponse{decoding_failure_text(health.error())};
  return ProbeHealthy{std::move(*health)};
}

Expected<std::string> fetch_ca_text(const std::shared_ptr<HttpClient>& client,
                                    std::string_view base_url) {
  std::string url = without_trailing_slashes(base_url) + "/api/trust/ca.crt";
  if (!client) return failure("no HTTP client for " + url);
  auto response = client->send(HttpRequest{HttpMethod::get, url, {}, std::nullopt});
  if (!response) return failure(error_chain_text(response.error()));
  if (!response->success()) return failure("HTTP " + std::to_string(response->status));
  auto body = response->read_body();
  if (!body) return failure(error_chain_text(body.error()));
  // The body's bytes are kept as served, except that invalid UTF-8 sequences are replaced.
  return replace_invalid_utf8(*body);
}

HealthState build_health(const ProbeOutcome& outcome,
                         const std::optional<std::string>& pinned_instance_id,
                         const std::optional<std::string>& pinned_fingerprint,
                         std::uint64_t checked_at) {
  // Each failure case returns early, so only ProbeHealthy reaches the std::get below.
  if (const auto* bad = std::get_if<ProbeBadResponse>(&outcome)) {
    return failed(Lamp::grey, HealthReason::bad_response, bad->text, pinned_fingerprint,
                  checked_at);
  }
  if (const auto* status = std::get_if<ProbeHttpStatus>(&outcome)) {
    // A non-2xx status is treated as unreachable, with "HTTP 503" as its detail.
    return failed(Lamp::grey, HealthReason::unreachable, "HTTP " + std::to_string(status->status),
                  pinned_fingerprint, checked_at);
  }
  if (const auto* unreachable = std::get_if<ProbeUnreachable>(&outcome)) {
    return failed(Lamp::grey, HealthReason::unreachable, unreachable->text, pinned_fingerprint,
                  checked_at);
  }
  if (const auto* tls = std::get_if<ProbeTls>(&outcome)) {
    // TLS failures alone among the failures light red; the others are grey.
    return failed(Lamp::red, HealthReason::tls, tls->text, pinned_fingerprint, checked_at);
  }

  const HealthBody& body = std::get<ProbeHealthy>(outcome).body;
  HealthState health;
  health.version = body.version;
  health.instance_id = body.instance_id;
  health.fingerprint = body.fingerprint;
  health.pinned = pinned_fingerprint;
  health.checked_at = checked_at;
  health.seq_high = body.seq_high;
  health.journal_exported_seq = body.journal_exported_seq;
  health.journal_exported_at = body.journal_exported_at;
  // The instance is checked first, so a server that changed both instance and fingerprint is
  // reported as instance_changed.
  if (pinned_instance_id && *pinned_instance_id != body.instance_id) {
    health.lamp = Lamp::red;
    health.reason = HealthReason::instance_changed;
    health.detail = "expected instance " + *pinned_instance_id;
  } else if (pinned_fingerprint &&
             compare_pin(pinned_fingerprint, *pinned_fingerprint, body.fingerprint) !=
                 PinComparison::all_equal) {
    health.lamp = Lamp::red;
    health.reason = HealthReason::fingerprint_changed;
    health.detail = "pinned " + *pinned_fingerprint + ", the server names " + body.fingerprint;
  } else {
    health.lamp = Lamp::green;
    health.reason = HealthReason::ok;
  }
  return health;
}

std::string_view health_status_text(const HealthState& health) {
  switch (health.lamp) {
    case Lamp::green: return "Server: running";
    case Lamp::red: return "Server: needs attention";
    case Lamp::grey:
      return health.reason == HealthReason::checking ? "Server: checking…" : "Server: not answering";
  }
  // Reached only for a lamp value outside the three cases handled above.
  return "Server: not answering";
}

}  // namespace vexo
