#include "link/pairing.h"

#include <gtest/gtest.h>

#include "support/link_test_support.h"
#include "state/node_key.h"
#include "state/stored_files.h"
#include "state/fingerprint.h"

namespace vexo {
namespace {

using testing::LinkHarness;
using testing::parsed;
using testing::Standin;
using testing::text_of;

TEST(SecondInstance, KeepsTheLastValidInviteAndWakesTheWatcher) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> stored;  // nothing: pending invite and wake-up untouched
  };
  // Spaces and lower case are normalised to the upper-case hyphenated form. An invalid later code
  // does not replace a valid earlier one, but a valid later one does. A bare --invite, or one
  // followed by another option, gives nothing. Options match only with two dashes and exact case,
  // and the first argument is always dropped, even when it looks like an option.
  const Case cases[] = {
      {{"app", "--invite", "abcd efgh"}, "ABCD-EFGH"},
      {{"app", "--invite=abcd-efgh", "--invite=nope"}, "ABCD-EFGH"},
      {{"app", "--invite=abcd-efgh", "--invite", "wxyz2345"}, "WXYZ-2345"},
      {{"app", "--invite"}, std::nullopt},
      {{"app", "--invite", "--tray"}, std::nullopt},
      {{"app", "--INVITE=abcd-efgh", "-invite=abcd-efgh"}, std::nullopt},
      {{"--invite=abcd-efgh"}, std::nullopt},  // the program path is never read
      {{"app"}, std::nullopt},
  };
  for (const auto& test : cases) {
    LinkHarness harness([](Shared& shared) {
      // A preset invite and a stale flag make it visible when the callback leaves them untouched.
      shared.pending_invite = "KEPT-KEPT";
      shared.invite_fresh = false;
    });
    on_second_instance(*harness.app, test.arguments, "/somewhere");
    auto shared = lock_shared(*harness.app);
    EXPECT_TRUE(harness.shell.window->visible) << test.arguments.back();
    EXPECT_EQ(shared->pending_invite, test.stored.value_or("KEPT-KEPT")) << test.arguments.back();
    EXPECT_EQ(shared->invite_fresh, test.stored.has_value()) << test.arguments.back();
    // The watcher is woken only when an invite was stored.
    EXPECT_EQ(shared->wake->wait_for(std::chrono::milliseconds(0)), test.stored.has_value());
  }
}

class Pairing : public ::testing::Test {
 protected:
  Standin standin;
  std::unique_ptr<LinkHarness> harness;

  void start(const std::function<void(Shared&)>& prepare = {}) {
    harness = std::make_unique<LinkHarness>([&](Shared& shared) {
      testing::pin_to(shared, *standin.server, standin.world->instance_id());
      if (prepare) prepare(shared);
    });
  }
  // Collects the phase of every emitted session event, in order.
  std::vector<std::string> phases() {
    std::vector<std::string> result;
    for (const auto& payload : harness->payloads("session")) result.push_back(text_of(payload, "phase"));
    return result;
  }
};

TEST_F(Pairing, ANewNodePairsAndIsSaved) {
  start();
  std::string code = standin.world->issue_invite({"p_7", "manager"});
  auto session = pair_with_invite(*harness->app, code);
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->phase, SessionPhase::paired) << session->error.value_or("");
  EXPECT_EQ(session->person_id, "p_7");
  EXPECT_EQ(session->role, "manager");
  EXPECT_EQ(phases(), (std::vector<std::string>{"pairing", "paired"}));

  auto requests = standin.server->requests_to("/api/pair");
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_FALSE(request.header("Authorization"));
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  json::Value body = parsed(request.body);
  EXPECT_EQ(text_of(body, "code"), code);
  const json::Value& node = *body.find("node");
  std::string node_id = text_of(node, "node_id");
  // The test fixes the lengths of the node id, public key and signature as they appear in the
  // body.
  EXPECT_EQ(node_id.size(), 26u);
  EXPECT_EQ(text_of(node, "kind"), "station");
  EXPECT_EQ(text_of(node, "label"), node_label());
  EXPECT_EQ(text_of(node, "public_key").size(), 44u);
  EXPECT_EQ(text_of(*body.find("node_proof"), "sig").size(), 88u);
  // Key order of the request body.
  EXPECT_TRUE(request.body.starts_with("{\"code\":")) << request.body;

  // The saved node has the id sent in the request and a token, and Shared.station must equal what
  // was saved.
  auto stored = load_station_node(harness->data_dir());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->node_id, node_id);
  EXPECT_TRUE(stored->token);
  EXPECT_EQ(stored->person_id, "p_7");
  EXPECT_TRUE(stored->paired_at);
  auto shared = lock_shared(*harness->app);
  EXPECT_EQ(shared->station, stored);
  EXPECT_TRUE(shared->last_session_check);
}

// An existing node is reused with the same id and key; its old token is not sent, and the new
// reply's token replaces it.
TEST_F(Pairing, RePairingKeepsTheIdentityAndSendsNoOldToken) {
  StationNode node = new_node_identity();
  node.token = "old-token";
  start([&](Shared& shared) { shared.station = node; });
  auto session = pair_with_invite(*harness->app, standin.world->issue_invite({"p_1", "admin"}));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->phase, SessionPhase::paired);
  auto request = standin.server->requests_to("/api/pair").at(0);
  EXPECT_FALSE(request.header("Authorization"));
  auto shared = lock_shared(*harness->app);
  EXPECT_EQ(shared->station->node_id, node.node_id);
  EXPECT_EQ(shared->station->private_key, node.private_key);
  EXPECT_NE(shared->station->token, "old-token");
}

TEST_F(Pairing, ARefusedOrUnreadableReplyEndsInNeedsInvite) {
  struct Case {
    std::optional<testing::ScriptedReply> reply;  // nothing: the world's own answer
    std::string error_start;
  };
  const Case cases[] = {
      {std::nullopt, "invite_invalid: "},
      {testing::ScriptedReply::json(200, R"({"token":"t","person_id":"p","role":"r","node_id":"n"})"),
       "bad response: "},
      {testing::ScriptedReply::text(200, "<html>", "text/html"), "bad response: "},
      {testing::ScriptedReply::json(500, "oops"), "http_500"},
      {testing::ScriptedReply::closed(), "transport: "},
  };
  for (const auto& test : cases) {
    start();
    standin.server->clear_scripts();
    if (test.reply) standin.server->script("POST", "/api/pair", *test.reply);
    auto session = pair_with_invite(*harness->app, "ABCD-EFGH");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->phase, SessionPhase::needs_invite);
    ASSERT_TRUE(session->error);
    EXPECT_TRUE(session->error->starts_with(test.error_start)) << *session->error;
    // Every case emits pairing and then needs_invite, and no node is kept in Shared or on disk.
    EXPECT_EQ(phases(), (std::vector<std::string>{"pairing", "needs_invite"}));
    EXPECT_FALSE(lock_shared(*harness->app)->station);
    EXPECT_FALSE(std::filesystem::exists(harness->file("station-node.bin")));
  }
}

TEST_F(Pairing, FailuresBeforeTheRequestChangeNothing) {
  struct Case {
    std::function<void(Shared&)> prepare;
    std::string error;
  };
  auto damaged = [](std::string key) {
    return [key](Shared& shared) {
      shared.station = StationNode{"01ARZ3NDEKTSV4RRFFQ69G5FAV", key};
    };
  };
  // Without a pinned client the connection fails. A key that is not valid base64, or that decodes
  // to 31 or 33 bytes, cannot sign.
  const Case cases[] = {
      {[](Shared& shared) { shared.pinned_client.reset(); }, "the server's CA is not pinned yet"},
      {damaged("%%%"), "the node key is damaged"},
      {damaged(base64_encode(std::string(31, 'k'))), "the node key is damaged"},
      {damaged(base64_encode(std::string(33, 'k'))), "the node key is damaged"},
  };
  for (const auto& test : cases) {
    start(test.prepare);
    standin.server->clear_log();
    auto session = pair_with_invite(*harness->app, "ABCD-EFGH");
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), test.error);
    EXPECT_TRUE(harness->shell.events().empty());
    EXPECT_TRUE(standin.server->requests().empty());
    EXPECT_EQ(lock_shared(*harness->app)->session.phase, SessionPhase::waiting);
  }
}

}  // namespace
}  // namespace vexo
