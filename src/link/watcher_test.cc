/*
 * Drives ServerWatcher one turn at a time against the standin server and checks what each turn
 * leaves behind: health records, the pin, trust.json, session state and shell events. The Watcher
 * fixture builds a LinkHarness aimed at the standin's port and lets a test adjust Shared before
 * the watcher exists. It gives the watcher a clock shifted by clock_offset_seconds and a service
 * query that answers running. Because start() makes a new harness and watcher, calling it again
 * begins from fresh state while the same standin keeps serving.
 */
#include "link/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/link_test_support.h"
#include "service/service.h"
#include "state/stored_files.h"
#include "link/forget.h"
#include "api/server_connection.h"

namespace vexo {
namespace {

using testing::LinkHarness;
using testing::parsed;
using testing::ScriptedReply;
using testing::Standin;
using testing::text_of;

// A watcher on a stand-in, with a clock the test moves and no real service manager.
class Watcher : public ::testing::Test {
 protected:
  Standin standin;
  std::unique_ptr<LinkHarness> harness;
  std::unique_ptr<ServerWatcher> watcher;
  // Seconds added to steady_clock::now() by the watcher's clock. Setting it to 31 makes a session
  // check taken at offset 0 look 31 s old, without sleeping.
  std::atomic<std::int64_t> clock_offset_seconds{0};

  // prepare runs after the port is set, so a test can override the port (as port 1 below does) or
  // add a pin, station or invite before the watcher is built.
  void start(const std::function<void(Shared&)>& prepare = {}) {
    harness = std::make_unique<LinkHarness>([&](Shared& shared) {
      shared.port = standin.server->port();
      if (prepare) prepare(shared);
    });
    WatcherOptions options;
    options.clock = [this] {
      return std::chrono::steady_clock::now() + std::chrono::seconds(clock_offset_seconds.load());
    };
    options.query_service = [] { return ServiceState::running; };
    watcher = std::make_unique<ServerWatcher>(*harness->app, options);
    ASSERT_TRUE(watcher->start());
  }
  // Gives Shared a pin for the standin's server and world instance id, so the first turn goes down
  // the pinned path; the tests expect "ok" there, not a first contact.
  void pinned(Shared& shared) { testing::pin_to(shared, *standin.server, standin.world->instance_id()); }

  // Returns the newest health payload. When none was published it records a failed expectation and
  // returns an empty value, so callers read a null instead of indexing an empty list.
  json::Value last_health() {
    auto health = harness->payloads("health");
    EXPECT_FALSE(health.empty());
    return health.empty() ? json::Value() : health.back();
  }
  std::optional<TrustPin> pin() { return lock_shared(*harness->app)->pin; }
};

TEST_F(Watcher, FirstContactPinsTheAnnouncedCa) {
  start();
  // A fresh harness holds no pin, so this turn is first contact, and it ends in wait.
  EXPECT_EQ(watcher->turn(), ServerWatcher::TurnEnd::wait);
  json::Value health = last_health();
  EXPECT_EQ(text_of(health, "lamp"), "green");
  EXPECT_EQ(text_of(health, "pinned"), standin.server->ca_fingerprint());
  EXPECT_EQ(text_of(health, "fingerprint"), standin.server->ca_fingerprint());
  ASSERT_TRUE(pin());
  EXPECT_EQ(pin()->ca_pem, standin.server->ca_pem());
  EXPECT_EQ(pin()->instance_id, standin.world->instance_id());
  json::Value stored = parsed(testing::read_file(harness->file("trust.json")));
  // trust.json holds exactly four members, and its pinned_at equals the checked_at of the same
  // turn's health record.
  ASSERT_EQ(stored.as_object().size(), 4u);
  EXPECT_EQ(text_of(stored, "fingerprint"), standin.server->ca_fingerprint());
  EXPECT_EQ(stored.find("pinned_at")->as_unsigned(), health.find("checked_at")->as_unsigned());
  EXPECT_EQ(harness->shell.events("service").back().payload, "\"running\"");
  // From now on only the pinned client is used, and the next turn stays green.
  EXPECT_TRUE(lock_shared(*harness->app)->pinned_client);
  watcher->turn();
  EXPECT_EQ(text_of(last_health(), "reason"), "ok");
}

TEST_F(Watcher, FirstContactPinsNothingUnlessTheCaIsTheAnnouncedOne) {
  struct Case {
    std::string path;
    ScriptedReply reply;
    std::string lamp, reason, detail_start;
  };
  Standin other;  // a CA that is not the one the server announces
  const Case cases[] = {
      {"/api/trust/ca.crt", ScriptedReply::json(404, "{}"), "grey", "bad_response", "/api/trust/ca.crt: HTTP 404"},
      {"/api/trust/ca.crt", ScriptedReply::text(200, other.server->ca_pem(), "text/plain"), "red",
       "pin_mismatch", "/api/trust/ca.crt is " + other.server->ca_fingerprint()},
      {"/api/trust/ca.crt", ScriptedReply::text(200, "no pem here", "text/plain"), "grey", "bad_response",
       "/api/trust/ca.crt: not a PEM certificate: "},
      {"/api/health", ScriptedReply::json(503, "{}"), "grey", "unreachable", "HTTP 503"},
  };
  // Each case starts over with a new harness, so no pin or trust.json from an earlier case carries
  // over; each script replaces one reply of the first-contact exchange.
  for (const auto& test : cases) {
    start();
    standin.server->clear_scripts();
    standin.server->script("GET", test.path, test.reply);
    watcher->turn();
    json::Value health = last_health();
    EXPECT_EQ(text_of(health, "lamp"), test.lamp) << test.detail_start;
    EXPECT_EQ(text_of(health, "reason"), test.reason) << test.detail_start;
    EXPECT_TRUE(text_of(health, "detail").starts_with(test.detail_start)) << text_of(health, "detail");
    // No failure leaves a pin in memory or on disk, including the red pin_mismatch.
    EXPECT_TRUE(health.find("pinned")->is_null());
    EXPECT_FALSE(pin());
    EXPECT_FALSE(std::filesystem::exists(harness->file("trust.json")));
  }
  // The next turn tries again.
  standin.server->clear_scripts();
  watcher->turn();
  EXPECT_TRUE(pin());
}

TEST_F(Watcher, NoServerListeningIsGreyUnreachable) {
  // Port 1 is used only so that nothing answers. The turn still publishes a grey unreachable
  // record and a status line, and pins nothing.
  start([](Shared& shared) { shared.port = 1; });
  watcher->turn();
  EXPECT_EQ(text_of(last_health(), "reason"), "unreachable");
  EXPECT_EQ(lock_shared(*harness->app)->status_line, "Server: not answering");
  EXPECT_FALSE(pin());
}

TEST_F(Watcher, APinWithoutClientIsReportedWithoutARequest) {
  // A pin whose CA the expected detail calls unreadable. The turn reports red from Shared alone,
  // and clear_log lets the empty request log below show that nothing was sent.
  start([](Shared& shared) { shared.pin = TrustPin{"sha256:x", "garbage", "srv", 1}; });
  standin.server->clear_log();
  watcher->turn();
  json::Value health = last_health();
  EXPECT_EQ(text_of(health, "lamp"), "red");
  EXPECT_EQ(text_of(health, "reason"), "bad_response");
  EXPECT_EQ(text_of(health, "detail"),
            "the pinned CA in trust.json cannot be read; delete the file to pin again");
  EXPECT_EQ(text_of(health, "pinned"), "sha256:x");
  EXPECT_TRUE(standin.server->requests().empty());
}

TEST_F(Watcher, AChangedServerStaysRedWithoutAFreshInvite) {
  start([this](Shared& shared) { pinned(shared); });
  watcher->turn();
  EXPECT_EQ(text_of(last_health(), "reason"), "ok");
  // The same CA announced under another fingerprint, another installation, then a new CA, which
  // the pinned client refuses in the handshake.
  const std::string original = standin.server->ca_fingerprint();
  // The health reply keeps the instance id but names another fingerprint; under a pin, this alone
  // gives fingerprint_changed.
  standin.server->script("GET", "/api/health",
                         ScriptedReply::json(200, json::write_compact(json::Object{
                                                      {"version", "1"},
                                                      {"instance_id", standin.world->instance_id()},
                                                      {"fingerprint", "sha256:other"},
                                                  })));
  watcher->turn();
  EXPECT_EQ(text_of(last_health(), "reason"), "fingerprint_changed");
  standin.server->clear_scripts();
  // With the scripts cleared the real reply returns, but from another instance.
  standin.world->set_instance_id("srv_new");
  watcher->turn();
  EXPECT_EQ(text_of(last_health(), "reason"), "instance_changed");
  // After the CA swap the pinned client fails the handshake, giving tls. With no fresh invite,
  // none of the three changes forgets the server, and the pin keeps its original fingerprint.
  ASSERT_TRUE(standin.server->switch_to_new_ca());
  watcher->turn();
  EXPECT_EQ(text_of(last_health(), "reason"), "tls");
  EXPECT_EQ(text_of(last_health(), "lamp"), "red");
  EXPECT_TRUE(harness->shell.events("server_forgotten").empty());
  EXPECT_EQ(pin()->fingerprint, original);
}

TEST_F(Watcher, AFreshInviteForgetsAReinstalledServerAndPairsWithTheNewOne) {
  start([this](Shared& shared) {
    pinned(shared);
    StationNode node = new_node_identity();
    node.token = "old";
    shared.station = node;
  });
  ASSERT_TRUE(standin.server->switch_to_new_ca());
  standin.world->set_instance_id("srv_new");
  // The invite comes from the new instance, and invite_fresh marks it as just given; these two are
  // what the forget below depends on.
  std::string code = standin.world->issue_invite({"p_9", "admin"});
  {
    auto shared = lock_shared(*harness->app);
    shared->pending_invite = code;
    shared->invite_fresh = true;
  }
  // A trust.json on disk, so the test can show that the forget deletes it.
  testing::write_file(harness->file("trust.json"), "old pin");

  // The forget happens inside this turn: one server_forgotten event with a null payload,
  // trust.json gone, the invite kept for the next turn and invite_fresh spent.
  EXPECT_EQ(watcher->turn(), ServerWatcher::TurnEnd::next_turn_now);
  EXPECT_EQ(harness->shell.events("server_forgotten").size(), 1u);
  EXPECT_EQ(harness->shell.events("server_forgotten")[0].payload, "null");
  EXPECT_FALSE(std::filesystem::exists(harness->file("trust.json")));
  {
    auto shared = lock_shared(*harness->app);
    EXPECT_TRUE(shared->new_server_notice);
    EXPECT_FALSE(shared->invite_fresh);
    EXPECT_EQ(shared->pending_invite, code);
  }
  // The forgotten server's red record was never published.
  for (const auto& health : harness->payloads("health")) EXPECT_NE(text_of(health, "lamp"), "red");

  watcher->turn();  // first contact with the new server, then pairing with the invite
  EXPECT_EQ(pin()->fingerprint, standin.server->ca_fingerprint());
  auto shared = lock_shared(*harness->app);
  EXPECT_EQ(shared->session.phase, SessionPhase::paired) << shared->session.error.value_or("");
  EXPECT_EQ(shared->session.person_id, "p_9");
  // Pairing consumes the pending invite.
  EXPECT_FALSE(shared->pending_invite);
}

TEST_F(Watcher, AFailedForgetDropsTheInviteAndShowsTheRedLamp) {
  start([this](Shared& shared) {
    pinned(shared);
    shared.pending_invite = "ABCD-EFGH";
    shared.invite_fresh = true;
  });
  // Turns trust.json into a directory that holds a file. The expectations below are those of a
  // failed forget.
  testing::write_file(harness->file("trust.json") / "blocked", "x");
  ASSERT_TRUE(standin.server->switch_to_new_ca());
  // The turn ends in wait with the red tls record. The invite is dropped, but invite_fresh stays
  // set and the pin remains.
  EXPECT_EQ(watcher->turn(), ServerWatcher::TurnEnd::wait);
  EXPECT_EQ(text_of(last_health(), "reason"), "tls");
  auto shared = lock_shared(*harness->app);
  EXPECT_FALSE(shared->pending_invite);
  EXPECT_TRUE(shared->invite_fresh);
  EXPECT_TRUE(shared->pin);
}

TEST_F(Watcher, GreenWithoutTokenOrInviteNeedsAnInvite) {
  start([this](Shared& shared) { pinned(shared); });
  watcher->turn();
  auto shared = lock_shared(*harness->app);
  ASSERT_TRUE(shared->station);  // made for the coming pairing, kept in memory only
  EXPECT_EQ(shared->session.phase, SessionPhase::needs_invite);
  EXPECT_EQ(shared->session.node_id, shared->station->node_id);
  // station-node.bin is not written, so the new identity exists only in Shared until pairing.
  EXPECT_FALSE(std::filesystem::exists(harness->file("station-node.bin")));
}

// A node that the world knows as paired, with its token.
StationNode paired_node(testing::StandinWorld& world) {
  // A fresh identity with a token that the world issued for p_1, so the world treats it as paired.
  StationNode node = new_node_identity();
  node.person_id = "p_1";
  node.token = world.issue_token({node.node_id, "", node_label(), "p_1"});
  return node;
}

TEST_F(Watcher, TheSessionIsCheckedAtMostEveryThirtySeconds) {
  StationNode node = paired_node(*standin.world);
  start([&](Shared& shared) {
    pinned(shared);
    shared.station = node;
    shared.pending_invite = "ABCD-EFGH";  // a paired node does not use it
  });
  // Three turns at the same offset make exactly one session check, sent with the node's bearer
  // token. The invite is neither posted to /api/pair nor kept.
  for (int turn = 0; turn < 3; ++turn) watcher->turn();
  auto checks = standin.server->requests_to("/api/session");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].header("Authorization"), "Bearer " + *node.token);
  EXPECT_TRUE(standin.server->requests_to("/api/pair").empty());
  EXPECT_FALSE(lock_shared(*harness->app)->pending_invite);
  EXPECT_EQ(lock_shared(*harness->app)->session.phase, SessionPhase::paired);

  // The check was made at offset 0 and the interval is 30 s, so at +29 s it is not yet due and at
  // +31 s it is.
  clock_offset_seconds = 29;
  watcher->turn();
  EXPECT_EQ(standin.server->requests_to("/api/session").size(), 1u);
  clock_offset_seconds = 31;
  watcher->turn();
  EXPECT_EQ(standin.server->requests_to("/api/session").size(), 2u);
}

TEST_F(Watcher, AFailedSessionCheckChangesNothingAndIsDueAgain) {
  StationNode node = paired_node(*standin.world);
  start([&](Shared& shared) {
    pinned(shared);
    shared.station = node;
    shared.session.phase = SessionPhase::paired;
    shared.session.error = "kept";
  });
  // Every session check gets HTTP 500.
  standin.server->script("GET", "/api/session", ScriptedReply::json(500, "{}"));
  watcher->turn();
  watcher->turn();
  // Two turns make two requests: a failed check leaves last_session_check empty, so the next turn
  // checks again without the clock moving. Station, phase and error stay as set, and no session
  // payload is published.
  EXPECT_EQ(standin.server->requests_to("/api/session").size(), 2u);
  {
    auto shared = lock_shared(*harness->app);
    EXPECT_FALSE(shared->last_session_check);
    EXPECT_EQ(shared->station, node);
    EXPECT_EQ(shared->session.phase, SessionPhase::paired);
    EXPECT_EQ(shared->session.error, "kept");
  }
  EXPECT_TRUE(harness->payloads("session").empty());
}

TEST_F(Watcher, ARevokedNodeGetsANewIdentityAndNeedsAnInvite) {
  StationNode node = paired_node(*standin.world);
  // The world refuses this node as node_revoked, so the session check fails with that reason.
  standin.world->refuse_node(node.node_id, "node_revoked");
  start([&](Shared& shared) {
    pinned(shared);
    shared.station = node;
  });
  watcher->turn();
  auto shared = lock_shared(*harness->app);
  EXPECT_EQ(shared->session.phase, SessionPhase::needs_invite);
  ASSERT_TRUE(shared->session.refused);
  EXPECT_TRUE(shared->session.refused->starts_with("node_revoked")) << *shared->session.refused;
  // The refused node is replaced by a new identity without a token, and the refusal text is kept
  // in session.refused.
  EXPECT_NE(shared->station->node_id, node.node_id);
  EXPECT_FALSE(shared->station->token);
}

TEST_F(Watcher, ATokenGoesOnlyToTheServerThatIssuedIt) {
  // This PC paired with one server; trust.json is gone, station-node.bin is not, and another
  // server answers on the port.
  Standin issuer;
  // The token comes from issuer's world, a server this harness never points at.
  StationNode node = paired_node(*issuer.world);
  // No pin is given, so the first turn is first contact with standin.
  start([&](Shared& shared) { shared.station = node; });
  standin.server->clear_log();

  watcher->turn();
  ASSERT_TRUE(pin());
  EXPECT_EQ(pin()->fingerprint, standin.server->ca_fingerprint());
  {
    auto shared = lock_shared(*harness->app);
    EXPECT_EQ(shared->session.phase, SessionPhase::needs_invite);
    EXPECT_EQ(shared->session.node_id, node.node_id);
    EXPECT_FALSE(shared->session.person_id);
    ASSERT_TRUE(shared->station);
    EXPECT_EQ(shared->station->node_id, node.node_id);
    // The node keeps its id and key; only the token and person are dropped, both in Shared and in
    // the stored station file.
    EXPECT_EQ(shared->station->private_key, node.private_key);
    EXPECT_FALSE(shared->station->token);
    EXPECT_FALSE(shared->station->person_id);
  }
  auto stored = load_station_node(harness->data_dir());
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->token);
  auto sessions = harness->payloads("session");
  ASSERT_FALSE(sessions.empty());
  EXPECT_EQ(text_of(sessions.front(), "phase"), "needs_invite");
  // A command right after the pin finds no token to send.
  auto connection = server_connection(*harness->app, PairingRequirement::required);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error(), "not paired");

  // Later turns do not send it either; an invite of the new server pairs with it.
  clock_offset_seconds = 60;
  watcher->turn();
  lock_shared(*harness->app)->pending_invite = standin.world->issue_invite({"p_2", "admin"});
  watcher->turn();
  EXPECT_EQ(lock_shared(*harness->app)->session.phase, SessionPhase::paired);
  EXPECT_EQ(lock_shared(*harness->app)->station->node_id, node.node_id);
  auto requests = standin.server->requests();
  EXPECT_FALSE(requests.empty());
  // No request to standin carries the issuer's token, pairing included, and the issuer receives
  // nothing from this PC.
  for (const auto& request : requests) {
    EXPECT_NE(request.header("Authorization"), "Bearer " + *node.token) << request.method << " " << request.target;
  }
  EXPECT_TRUE(issuer.server->requests().empty());
}

TEST_F(Watcher, ATurnOvertakenByAForgetPublishesNothing) {
  start([this](Shared& shared) { pinned(shared); });
  // The health reply takes 600 ms and the forget lands about 200 ms into it, so the turn finishes
  // after its server has been forgotten.
  ScriptedReply slow = ScriptedReply::json(200, "{}");
  slow.delay = std::chrono::milliseconds(600);
  standin.server->script("GET", "/api/health", slow);
  std::thread turn([&] { EXPECT_EQ(watcher->turn(), ServerWatcher::TurnEnd::next_turn_now); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(forget_paired_server(*harness->app));
  turn.join();
  auto health = harness->payloads("health");
  ASSERT_EQ(health.size(), 1u);  // only the checking record of the forget
  EXPECT_EQ(text_of(health[0], "reason"), "checking");
  // The overtaken turn reports no service state either.
  EXPECT_TRUE(harness->shell.events("service").empty());
}

TEST_F(Watcher, AWakeUpEndsTheWaitAndAnEarlierOneTheNextWait) {
  start();
  // A second watcher with a 30 s period, so any wait that ran to its full period would break the 5
  // s bound below.
  WatcherOptions slow;
  slow.period = std::chrono::seconds(30);
  slow.query_service = [] { return ServiceState::stopped; };
  ServerWatcher waiting(*harness->app, slow);
  ASSERT_TRUE(waiting.start());
  auto began = std::chrono::steady_clock::now();
  lock_shared(*harness->app)->wake->notify();  // given during a turn
  // The notify came before this wait began, yet the wait returns at once.
  waiting.wait();
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    lock_shared(*harness->app)->wake->notify();
  });
  // This wait ends when the waker notifies, after about 100 ms.
  waiting.wait();
  waker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

}  // namespace
}  // namespace vexo
