#include "health/health.h"

#include <gtest/gtest.h>

#include "api/server_connection.h"
#include "client/http_client.h"
#include "support/pinned_standin.h"
#include "support/standin_server.h"
#include "support/standin_world.h"

namespace vexo {
namespace {

using testing::ScriptedReply;
using testing::StandinServer;
using testing::StandinWorld;

TEST(TlsWords, AreFoundInAnyLetterCase) {
  // Mixed-case words such as "UnknownIssuer" and "SSL" are found after lowering. Refusals and
  // timeouts contain no TLS word.
  EXPECT_TRUE(names_tls_failure("invalid peer certificate: UnknownIssuer"));
  EXPECT_TRUE(names_tls_failure("SSL connect error"));
  EXPECT_TRUE(names_tls_failure("The certificate chain was issued by an authority that is not trusted"));
  EXPECT_TRUE(names_tls_failure("CertNotValidForName"));
  EXPECT_FALSE(names_tls_failure("error sending request: connection refused"));
  EXPECT_FALSE(names_tls_failure("Timeout was reached: no complete answer after 4000 ms"));
}

TEST(HealthBodyReader, FollowsTheRecordsRules) {
  // A null optional field and an unknown key are both accepted; the absent optionals read as
  // empty.
  auto lean = read_health_body(R"({"version":"1","instance_id":"i","fingerprint":"f","seq_high":null,"extra":{}})");
  ASSERT_TRUE(lean);
  EXPECT_EQ(*lean, (HealthBody{"1", "i", "f", std::nullopt, std::nullopt, std::nullopt}));
  auto full = read_health_body(
      R"({"version":"1","instance_id":"i","fingerprint":"f","seq_high":18446744073709551615,"journal_exported_seq":3,"journal_exported_at":4})");
  ASSERT_TRUE(full);
  // The largest 64-bit unsigned value still fits in seq_high.
  EXPECT_EQ(full->seq_high, 18446744073709551615ull);
  EXPECT_EQ(full->journal_exported_at, 4u);

  struct Case {
    std::string body;
    std::string message;
  };
  // Each rejected body gives the reader's exact message: a wrong type, a negative or fractional
  // u64, a missing required field, or a top level that is not an object.
  for (const auto& c : std::vector<Case>{
           {R"({"version":5,"instance_id":"i","fingerprint":"f"})",
            "invalid type: integer `5`, expected a string"},
           {R"({"version":"1","instance_id":"i","fingerprint":"f","seq_high":-1})",
            "invalid value: integer `-1`, expected u64"},
           {R"({"version":"1","instance_id":"i","fingerprint":"f","seq_high":1.5})",
            "invalid type: floating point `1.5`, expected u64"},
           {R"({"version":"1","instance_id":"i"})", "missing field `fingerprint`"},
           {R"("healthy")", "invalid type: string \"healthy\", expected struct HealthBody"},
       }) {
    auto read = read_health_body(c.body);
    ASSERT_FALSE(read) << c.body;
    EXPECT_EQ(read.error().message, c.message);
  }
  // Trailing text after a complete object also fails.
  EXPECT_FALSE(read_health_body(R"({"version":"1","instance_id":"i","fingerprint":"f"} x)"));
}

HealthBody body_of(std::string instance, std::string fingerprint) {
  // seq_high 7 and journal_exported_at 9 are the values the healthy cases check below.
  return HealthBody{"0.24.1", std::move(instance), std::move(fingerprint), 7, std::nullopt, 9};
}

TEST(BuildHealth, TurnsEachOutcomeIntoItsLamp) {
  const std::optional<std::string> instance = "srv_A";
  const std::optional<std::string> pin = "sha256:pinned";
  struct Case {
    ProbeOutcome outcome;
    std::optional<std::string> instance;
    std::optional<std::string> pin;
    Lamp lamp;
    HealthReason reason;
    std::optional<std::string> detail;
  };
  for (const auto& c : std::vector<Case>{
           {ProbeHttpStatus{503}, instance, pin, Lamp::grey, HealthReason::unreachable, "HTTP 503"},
           {ProbeUnreachable{"refused"}, instance, pin, Lamp::grey, HealthReason::unreachable, "refused"},
           {ProbeBadResponse{"bad"}, instance, pin, Lamp::grey, HealthReason::bad_response, "bad"},
           {ProbeTls{"UnknownIssuer"}, instance, pin, Lamp::red, HealthReason::tls, "UnknownIssuer"},
           {ProbeHealthy{body_of("srv_A", "sha256:pinned")}, instance, pin, Lamp::green,
            HealthReason::ok, std::nullopt},
           {ProbeHealthy{body_of("srv_B", "sha256:other")}, instance, pin, Lamp::red,
            HealthReason::instance_changed, "expected instance srv_A"},
           {ProbeHealthy{body_of("srv_A", "sha256:PINNED")}, instance, pin, Lamp::red,
            HealthReason::fingerprint_changed, "pinned sha256:pinned, the server names sha256:PINNED"},
           {ProbeHealthy{body_of("srv_B", "sha256:other")}, std::nullopt, std::nullopt, Lamp::green,
            HealthReason::ok, std::nullopt},
       }) {
    HealthState health = build_health(c.outcome, c.instance, c.pin, 1234);
    EXPECT_EQ(health.lamp, c.lamp) << health_reason_name(c.reason);
    EXPECT_EQ(health.reason, c.reason);
    EXPECT_EQ(health.detail, c.detail);
    EXPECT_EQ(health.checked_at, 1234u);
    // Every case expects the pinned fingerprint to be copied into the record, whatever the
    // outcome.
    EXPECT_EQ(health.pinned, c.pin);
    if (const HealthBody* body = healthy_body(c.outcome)) {
      EXPECT_EQ(health.version, body->version);
      EXPECT_EQ(health.instance_id, body->instance_id);
      EXPECT_EQ(health.fingerprint, body->fingerprint);
      EXPECT_EQ(health.seq_high, 7u);
      EXPECT_EQ(health.journal_exported_seq, std::nullopt);
      EXPECT_EQ(health.journal_exported_at, 9u);
    } else {
      // Failed outcomes leave all the body fields empty.
      EXPECT_FALSE(health.version || health.instance_id || health.fingerprint || health.seq_high);
    }
  }
}

TEST(HealthStatusText, FollowsLampAndReason) {
  HealthState health;
  // A default record reads as checking, which needs both the grey lamp and the checking reason.
  EXPECT_EQ(health_status_text(health), "Server: checking…");
  health.reason = HealthReason::unreachable;
  EXPECT_EQ(health_status_text(health), "Server: not answering");
  health.lamp = Lamp::red;
  EXPECT_EQ(health_status_text(health), "Server: needs attention");
  health.lamp = Lamp::green;
  EXPECT_EQ(health_status_text(health), "Server: running");
}

class ProbeTest : public testing::PinnedStandinTest {};

TEST_F(ProbeTest, AHealthyServerAnswersItsBodyWithoutAToken) {
  // The trailing slash on the base URL is trimmed, so the logged target is exactly /api/health.
  ProbeOutcome outcome = probe_health(pinned, server->base_url() + "/");
  const HealthBody* body = healthy_body(outcome);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->instance_id, world->instance_id());
  EXPECT_EQ(body->fingerprint, server->ca_fingerprint());
  auto logged = server->requests();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].target, "/api/health");
  // The probe sends no Authorization header.
  EXPECT_FALSE(logged[0].header("Authorization"));
}

TEST_F(ProbeTest, FailuresAreClassified) {
  // A scripted 503 becomes ProbeHttpStatus, and build_health then gives grey with "HTTP 503".
  server->script("GET", "/api/health", ScriptedReply::json(503, R"({"error":"starting"})"));
  ProbeOutcome status = probe_health(pinned, server->base_url());
  ASSERT_TRUE(std::holds_alternative<ProbeHttpStatus>(status));
  EXPECT_EQ(std::get<ProbeHttpStatus>(status).status, 503);
  HealthState grey = build_health(status, std::nullopt, std::nullopt, 1);
  EXPECT_EQ(grey.lamp, Lamp::grey);
  EXPECT_EQ(grey.detail, "HTTP 503");

  // The status is 200, but the version is a number, so decoding fails and the outcome is
  // ProbeBadResponse with the decoder's text.
  server->script("GET", "/api/health",
                 ScriptedReply::json(200, R"({"version":1,"instance_id":"i","fingerprint":"f"})"));
  ProbeOutcome bad = probe_health(pinned, server->base_url());
  ASSERT_TRUE(std::holds_alternative<ProbeBadResponse>(bad));
  EXPECT_TRUE(std::get<ProbeBadResponse>(bad).text.starts_with(
      "error decoding response body: invalid type: integer `1`, expected a string at line 1"))
      << std::get<ProbeBadResponse>(bad).text;

  // After the server switches to a new CA, the pinned client's handshake fails with text that
  // names_tls_failure recognises.
  ASSERT_TRUE(server->switch_to_new_ca());
  ProbeOutcome tls = probe_health(pinned, server->base_url());
  ASSERT_TRUE(std::holds_alternative<ProbeTls>(tls));

  std::string base = server->base_url();
  // With the world and server gone, the saved address refuses connections and the outcome is
  // ProbeUnreachable.
  world.reset();
  server.reset();
  ProbeOutcome refused = probe_health(pinned, base);
  ASSERT_TRUE(std::holds_alternative<ProbeUnreachable>(refused));
}

TEST_F(ProbeTest, ProbesEveryFewSecondsReuseOneConnection) {
  // Thirty back-to-back probes must share a single TLS connection.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(healthy_body(probe_health(pinned, server->base_url())));
  EXPECT_EQ(server->tls_connections(), 1);
}

TEST_F(ProbeTest, TheCaTextIsFetchedAsServedAndBadBytesAreReplaced) {
  auto pem = fetch_ca_text(pinned, server->base_url());
  ASSERT_TRUE(pem) << pem.error();
  EXPECT_EQ(*pem, server->ca_pem());

  // The invalid byte is replaced by the three-byte UTF-8 replacement character, and the bytes
  // around it are kept.
  server->script("GET", "/api/trust/ca.crt", ScriptedReply::text(200, "ab\xFF" "cd", "text/plain"));
  EXPECT_EQ(fetch_ca_text(pinned, server->base_url()), "ab\xEF\xBF\xBD" "cd");

  // A 404 with an empty body fails with just "HTTP 404".
  server->script("GET", "/api/trust/ca.crt", ScriptedReply::json(404, ""));
  EXPECT_EQ(fetch_ca_text(pinned, server->base_url()).error(), "HTTP 404");
}

}  // namespace
}  // namespace vexo
