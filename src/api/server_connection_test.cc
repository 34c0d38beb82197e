/*
 * Exercises the request path to the local server end to end. It covers the text and URL helpers,
 * the record readers' messages, and server_connection. Through ApiTest it also runs the runner
 * against a test server with scripted replies, drop_session's effect on the node and session, and
 * the client's time limit against a listener that never speaks. ApiTest builds an App over a
 * FakeShell whose Shared already holds the server's port, its pinned client and a paired session.
 */
#include "api/server_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "state/shared.h"
#include "health/health.h"
#include "support/fake_shell.h"
#include "support/pinned_standin.h"
#include "support/standin_server.h"
#include "support/standin_world.h"
#include "support/temp_dir.h"

namespace vexo {
namespace {

using testing::FakeShell;
using testing::ScriptedReply;
using testing::StandinServer;
using testing::StandinWorld;
using testing::TempDir;
using testing::ThreadRuntime;

// The Status rows show "http_{status}" taking the code's place when there is none, and an empty
// code still printing its separator.
TEST(ApiErrorText, NamesEachVariant) {
  struct Case {
    ApiError error;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {ApiError::transport("connection refused"), "transport: connection refused"},
           {ApiError::bad_response("error decoding response body: x"),
            "bad response: error decoding response body: x"},
           {ApiError::status(401, "node_revoked", "the node was revoked"),
            "node_revoked: the node was revoked"},
           {ApiError::status(400, "invite_invalid"), "invite_invalid"},
           {ApiError::status(400, "", "odd"), ": odd"},
           {ApiError::status(404, std::nullopt, "no such person"), "http_404: no such person"},
           {ApiError::status(500), "http_500"},
           {ApiError::too_large("the reply is larger than 64 MiB"), "reply_too_large: the reply is larger than 64 MiB"},
       }) {
    EXPECT_EQ(api_error_text(c.error), c.text);
  }
}

// Repeats are dropped only when adjacent, so a message that comes back later is kept.
TEST(ErrorChainText, DropsOnlyConsecutiveRepeats) {
  EXPECT_EQ(error_chain_text(HttpError{{"a", "a", "b"}}), "a: b");
  EXPECT_EQ(error_chain_text(HttpError{{"a", "b", "a"}}), "a: b: a");
  EXPECT_EQ(error_chain_text(HttpError{{"only"}}), "only");
}

// Any number of trailing slashes on the base collapses to the path's single leading slash.
TEST(ApiUrl, JoinsWithoutDoubledSlashes) {
  EXPECT_EQ(api_url("https://127.0.0.1:8420", "/api/session"), "https://127.0.0.1:8420/api/session");
  EXPECT_EQ(api_url("https://127.0.0.1:8420///", "/api/session"),
            "https://127.0.0.1:8420/api/session");
}

// message holds the reader's words alone, while text() adds the place. Unknown members such as "x"
// and "other" are ignored, and a null in a nullable member leaves it empty.
TEST(RecordReaders, GiveTheReadersMessages) {
  auto missing = read_session_info(R"({"person_id":"p","node_id":"n"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `role`");
  auto twice = read_session_info(R"({"person_id":"p","person_id":"q","role":"r","node_id":"n"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "duplicate field `person_id`");
  auto null_default = read_session_info(R"({"person_id":"p","role":"r","node_id":"n","has_password":null})");
  ASSERT_FALSE(null_default);
  EXPECT_EQ(null_default.error().message, "invalid type: null, expected a boolean");
  auto not_object = read_session_info("true");
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error().text(),
            "invalid type: boolean `true`, expected struct SessionInfo at line 1 column 4");

  auto info = read_session_info(R"({"node_id":"n","role":"r","x":[],"person_id":"p"})");
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (SessionInfo{"p", "r", "n", false}));

  auto body = read_error_body(R"({"error":null,"other":1})");
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, ErrorBody{});
}

// An App over a FakeShell, with the pinned client of a running stand-in.
class ApiTest : public testing::PinnedStandinTest {
 protected:
  // Building the App is skipped once the base fixture has recorded a fatal failure.
  void SetUp() override {
    PinnedStandinTest::SetUp();
    if (HasFatalFailure()) return;
    Shared shared;
    shared.data_dir = data.path();
    shared.port = server->port();
    shared.pinned_client = pinned;
    // The session starts paired with error "an old error", so the drop tests can check that this
    // field survives while refused changes.
    shared.session = SessionState{SessionPhase::paired, "per_1", "admin", "node_1", "label",
                                  "an old error", std::nullopt};
    app = std::make_unique<App>(std::move(shared), shell, runtime);
  }

  // Installs a fresh identity with the given token, a person and a pairing time, so each drop case
  // starts from a fully paired node.
  void give_station(std::optional<std::string> token) {
    StationNode node = new_node_identity();
    node.token = std::move(token);
    node.person_id = "per_1";
    node.paired_at = 1700000000000;
    lock_shared(*app)->station = node;
  }

  // A copy taken under the lock; the lock is released before the caller compares it.
  StationNode station() { return *lock_shared(*app)->station; }

  TempDir data;
  FakeShell shell;
  ThreadRuntime runtime;
  std::unique_ptr<App> app;
};

// The pin is present at first, so both early failures are about pairing: first no node, then a
// node without a token. Removing the pin at the end turns the same call into the pin failure.
TEST_F(ApiTest, ServerConnectionChecksThePinFirstThenThePairing) {
  EXPECT_EQ(server_connection(*app, PairingRequirement::required).error(), "not paired");
  give_station(std::nullopt);
  EXPECT_EQ(server_connection(*app, PairingRequirement::required).error(), "not paired");

  give_station("tok");
  auto paired = server_connection(*app, PairingRequirement::required);
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->token, "tok");
  EXPECT_EQ(paired->base_url, server->base_url());
  EXPECT_EQ(local_base_url(*app), server->base_url());
  auto unpaired = server_connection(*app, PairingRequirement::not_required);
  ASSERT_TRUE(unpaired);
  EXPECT_FALSE(unpaired->token);

  lock_shared(*app)->pinned_client.reset();
  EXPECT_EQ(server_connection(*app, PairingRequirement::required).error(),
            "the server's CA is not pinned yet");
}

// tok-1 was never issued by the world, so the server refuses it and is_refusal holds. A token
// issued afterwards for node_1 gets the session back.
TEST_F(ApiTest, TheRunnerSendsTheTokenAsABearerAndGivesTheServersRefusal) {
  give_station("tok-1");
  auto connection = server_connection(*app, PairingRequirement::required);
  ASSERT_TRUE(connection);

  auto session = fetch_session(*connection);
  ASSERT_FALSE(session);
  EXPECT_EQ(api_error_text(session.error()), "unauthorized: a valid session token is required");
  EXPECT_TRUE(is_refusal(session.error()));
  auto logged = server->requests_to("/api/session");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].header("Authorization"), "Bearer tok-1");
  // fetch_session leaves the session loss to its caller.
  EXPECT_EQ(station().token, "tok-1");
  EXPECT_EQ(lock_shared(*app)->session.phase, SessionPhase::paired);

  std::string token = world->issue_token({"node_1", "", "label", "per_1", std::nullopt});
  connection->token = token;
  auto good = fetch_session(*connection);
  ASSERT_TRUE(good) << api_error_text(good.error());
  EXPECT_EQ(*good, (SessionInfo{"per_1", "admin", "node_1", false}));
}

// A 200 carrying a short record is BadResponse, while every non-2xx reply is Status whatever its
// body. A reason of the wrong type voids the whole error body, so the 400 row shows only http_400,
// and a 307 is reported rather than followed.
TEST_F(ApiTest, EachKindOfFailureBecomesItsVariant) {
  auto connection = server_connection(*app, PairingRequirement::not_required);
  ASSERT_TRUE(connection);
  struct Case {
    ScriptedReply reply;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {ScriptedReply::json(200, R"({"person_id":"p","node_id":"n"})"),
            "bad response: error decoding response body: missing field `role` at line 1 column 31"},
           {ScriptedReply::json(200, ""),
            "bad response: error decoding response body: EOF while parsing a value at line 1 "
            "column 0"},
           {ScriptedReply::json(500, "<html>oops</html>"), "http_500"},
           {ScriptedReply::json(403, ""), "http_403"},
           {ScriptedReply::json(404, R"({"reason":"gone"})"), "http_404: gone"},
           {ScriptedReply::json(400, R"({"error":"invite_invalid","reason":5})"), "http_400"},
           {ScriptedReply::redirect(307, "/api/other"), "http_307"},
       }) {
    server->script("GET", "/api/session", c.reply);
    auto session = fetch_session(*connection);
    ASSERT_FALSE(session);
    EXPECT_EQ(api_error_text(session.error()), c.text);
  }

  // Dropping the world and the server closes the port, so the next call cannot connect and must
  // come back as Transport naming the URL.
  std::string base = server->base_url();
  world.reset();
  server.reset();
  auto refused = fetch_session(*connection);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<ApiError::Transport>(refused.error().value));
  EXPECT_TRUE(api_error_text(refused.error()).starts_with("transport: error sending request for url (" +
                                                          base + "/api/session)"))
      << api_error_text(refused.error());
}

// No pairing requirement means no token, so the logged request has no Authorization header. The
// body is written compact with a JSON content type, and the route's refusal still comes back as
// the server's code and reason.
TEST_F(ApiTest, ApiRequestsCarryJsonBodies) {
  auto connection = server_connection(*app, PairingRequirement::not_required);
  ASSERT_TRUE(connection);
  auto sent = send_api_request(*connection,
                               ApiRequest::patch("/api/admin/plant", json::Object{{"name", "Mill"}}));
  ASSERT_FALSE(sent);  // the default world has no such route
  EXPECT_EQ(api_error_text(sent.error()), "not_found: no such route");
  auto logged = server->requests_to("/api/admin/plant");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].method, "PATCH");
  EXPECT_EQ(logged[0].body, R"({"name":"Mill"})");
  EXPECT_EQ(logged[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(logged[0].header("Authorization"));
}

// Each row starts from a fresh paired node, and only the three identity codes change the id and
// key. Every row clears the token, person and pairing time, moves the session to needs_invite,
// emits exactly one session event carrying refused, and leaves the node file in the data
// directory.
TEST_F(ApiTest, DropSessionReplacesTheIdentityOnlyForTheThreeRefusalCodes) {
  struct Case {
    ApiError error;
    bool new_identity;
    std::string refused;
  };
  for (const auto& c : std::vector<Case>{
           {ApiError::status(401, "node_forgotten"), true, "node_forgotten"},
           {ApiError::status(401, "node_revoked", "revoked by the admin"), true,
            "node_revoked: revoked by the admin"},
           {ApiError::status(403, "node_key_mismatch"), true, "node_key_mismatch"},
           {ApiError::status(403), false, "http_403"},
           {ApiError::status(401, "unauthorized"), false, "unauthorized"},
       }) {
    give_station("tok");
    StationNode before = station();
    shell.clear_events();

    drop_session(*app, c.error);

    StationNode after = station();
    EXPECT_EQ(after.node_id != before.node_id, c.new_identity) << c.refused;
    EXPECT_EQ(after.private_key != before.private_key, c.new_identity) << c.refused;
    EXPECT_FALSE(after.token);
    EXPECT_FALSE(after.person_id);
    EXPECT_FALSE(after.paired_at);
    SessionState session = lock_shared(*app)->session;
    EXPECT_EQ(session.phase, SessionPhase::needs_invite);
    EXPECT_FALSE(session.person_id);
    EXPECT_FALSE(session.role);
    EXPECT_EQ(session.node_id, after.node_id);
    EXPECT_EQ(session.refused, c.refused);
    EXPECT_EQ(session.error, "an old error");
    auto events = shell.events("session");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].payload.find("\"refused\":" + json::quote(c.refused)), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(data.path() / "station-node.bin"));
  }
  // The pin stays: only the node's standing changed.
  EXPECT_TRUE(lock_shared(*app)->pinned_client);
}

// With no node at all, even a plain 403 creates one, and the session's node id follows it; the
// check expects a 26-character id.
TEST_F(ApiTest, DropSessionWithoutANodeMakesOne) {
  drop_session(*app, ApiError::status(403));
  auto shared = lock_shared(*app);
  ASSERT_TRUE(shared->station);
  EXPECT_EQ(shared->station->node_id.size(), 26u);
  EXPECT_EQ(shared->session.node_id, shared->station->node_id);
}

// A listener that accepts connections and never says a word, not even the TLS handshake.
class SilentListener {
 public:
  // Port 0 in the zeroed address lets the kernel pick a free loopback port, which getsockname then
  // reads back. The backlog of 4 lets connections complete without any accept.
  SilentListener() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(socket_, 4);
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(socket_); }
  std::uint16_t port() const { return port_; }

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

// The connection is accepted by the kernel but never read, so only the client's time limit can end
// the call. The window of 3.9 to 6 seconds brackets a four-second limit with slack for scheduling.
TEST_F(ApiTest, AServerThatNeverAnswersFailsAfterFourSecondsAsTransportWithoutTlsWords) {
  SilentListener silent;  // the kernel completes the connection; nobody ever reads it
  auto connection = server_connection(*app, PairingRequirement::not_required);
  ASSERT_TRUE(connection);
  connection->base_url = "https://127.0.0.1:" + std::to_string(silent.port());
  auto started = std::chrono::steady_clock::now();
  auto session = fetch_session(*connection);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(session);
  ASSERT_TRUE(std::holds_alternative<ApiError::Transport>(session.error().value));
  EXPECT_GE(waited, std::chrono::milliseconds(3900));
  EXPECT_LT(waited, std::chrono::milliseconds(6000));
  // A silent server is unreachable to the health probe, not a TLS failure.
  EXPECT_FALSE(names_tls_failure(api_error_text(session.error()))) << api_error_text(session.error());
}

}  // namespace
}  // namespace vexo
