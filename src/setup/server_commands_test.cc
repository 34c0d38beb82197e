/*
 * Tests for the server readout commands and the invites against an AdminHarness. They cover:
 * passing the readout through, the separate address rules of plant_qr and open_web_app, the body
 * and order of the web app's requests, which failures lose the session, pin and pairing checks
 * made before any request, and an invite whose lifetime is left to the server.
 */
#include "setup/server_commands.h"

#include <gtest/gtest.h>

#include "setup/people_setup.h"
#include "support/admin_harness.h"

namespace vexo {
namespace {

using testing::AdminHarness;
using testing::compact;
using testing::ScriptedReply;
using testing::standin_error;

TEST(ServerInfo, HandsOnTheReadout) {
  AdminHarness harness;
  auto info = server_info(*harness.app);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->find("instance_id")->as_string(), harness.world->instance_id());
  EXPECT_EQ(info->find("fingerprint")->as_string(), harness.server->ca_fingerprint());
  // With no backups set up, all five backup fields are null.
  EXPECT_EQ(json::write_compact(*info->find("backups")),
            R"({"last_snapshot_at":null,"next_snapshot_at":null,"target":null,"last_copy_at":null,)"
            R"("last_copy_error":null})");
}

TEST(ServerInfo, EmptyAddressListIsReturnedAsIs) {
  AdminHarness harness;
  harness.admin->set_addresses({});
  auto info = server_info(*harness.app);
  ASSERT_TRUE(info) << info.error();
  // server_info hands back an empty list unchanged, whereas plant_qr fails on it.
  EXPECT_EQ(json::write_compact(*info->find("addresses")), "[]");
}

// The two address rules differ: the QR code keeps what the server wrote but for trailing slashes;
// the browser link also trims blanks and needs an http(s) scheme, looking only at the first entry.
TEST(ServerAddress, PlantQrAndWebAppPickTheirOwnWay) {
  struct Case {
    std::vector<std::string> addresses;
    // link_start is matched as a prefix, because the invite code at the end differs on each run.
    std::string qr_url;  // or the failure
    std::string link_start;
  };
  const std::string no_address = "error: the server lists no address";
  const std::vector<Case> cases = {
      {{"https://127.0.0.1:8420//"}, "https://127.0.0.1:8420", "https://127.0.0.1:8420/sign-in?code="},
      {{" https://127.0.0.1:8420 "}, " https://127.0.0.1:8420 ", "https://127.0.0.1:8420/sign-in?code="},
      {{"\u00a0http://plant.local/\t"}, "\u00a0http://plant.local/\t", "http://plant.local/sign-in?code="},
      {{"127.0.0.1:8420", "https://127.0.0.1:8420"}, "127.0.0.1:8420", no_address},
      {{"HTTPS://127.0.0.1"}, "HTTPS://127.0.0.1", no_address},
      {{"https://"}, "https:", no_address},
      {{"/"}, "", no_address},
      {{}, no_address, no_address},
  };
  for (const auto& c : cases) {
    AdminHarness harness;
    harness.admin->set_addresses(c.addresses);
    auto qr = plant_qr(*harness.app);
    EXPECT_EQ(qr ? qr->find("url")->as_string() : "error: " + qr.error(), c.qr_url)
        << ::testing::PrintToString(c.addresses);
    // Each call creates an invite on the harness server before the readout is read.
    auto link = open_web_app(*harness.app);
    std::string shown = link ? link->as_string() : "error: " + link.error();
    EXPECT_TRUE(shown.starts_with(c.link_start)) << shown;
    if (qr) {
      EXPECT_EQ(qr->find("fingerprint")->as_string(), harness.server->ca_fingerprint());
      EXPECT_EQ(qr->find("instance_id")->as_string(), harness.world->instance_id());
    }
  }
}

TEST(OpenWebApp, SignsInWithAShortInviteWhoseCodeStaysOneValue) {
  AdminHarness harness;
  // The answered code holds "&", a blank and "#", which the link must carry encoded as %26, %20
  // and %23.
  harness.server->script("POST", "/api/admin/invites",
                         ScriptedReply::json(200, R"({"code":"AB&C #D","expires_at":1})"));
  auto link = open_web_app(*harness.app);
  ASSERT_TRUE(link) << link.error();
  std::string expected = harness.server->base_url() + "/sign-in?code=AB%26C%20%23D";
  EXPECT_EQ(link->as_string(), expected);
  EXPECT_EQ(harness.shell.opened_urls, std::vector<std::string>{expected});
  // The invite is asked for with the administrator's person id and a 600-second lifetime.
  EXPECT_EQ(harness.body_sent_to("/api/admin/invites"),
            R"({"person_id":")" + harness.administrator.person_id + R"(","expires_in_s":600})");
  // The invite is created before the readout is read.
  EXPECT_EQ(harness.admin_requests(),
            (std::vector<std::string>{"POST /api/admin/invites", "GET /api/admin/server"}));
}

TEST(OpenWebApp, FailuresAndWhichOnesLoseTheSession) {
  {  // A refused readout after the invite was made: the invite stays, the session too.
    AdminHarness harness;
    // The invite succeeds, then the readout is refused. One invite stays, the session is kept, and
    // no browser is opened.
    harness.server->script("GET", "/api/admin/server", standin_error(403, "forbidden", "no"));
    EXPECT_EQ(compact(open_web_app(*harness.app)), "error: forbidden: no");
    EXPECT_EQ(harness.admin->invites().size(), 1u);
    EXPECT_FALSE(harness.session_lost());
    EXPECT_TRUE(harness.shell.opened_urls.empty());
  }
  {  // A refused invite loses the session and reads nothing more.
    AdminHarness harness;
    // A refused invite loses the session, and the readout is never asked for.
    harness.server->script("POST", "/api/admin/invites", standin_error(401, "node_forgotten"));
    EXPECT_EQ(compact(open_web_app(*harness.app)), "error: node_forgotten");
    EXPECT_TRUE(harness.session_lost());
    EXPECT_EQ(harness.admin_requests(), std::vector<std::string>{"POST /api/admin/invites"});
  }
  {  // The browser cannot be opened.
    AdminHarness harness;
    harness.shell.open_error = "no browser";
    EXPECT_EQ(compact(open_web_app(*harness.app)), "error: no browser");
  }
  {  // A node that holds a token but no person.
    AdminHarness harness;
    {
      auto shared = lock_shared(*harness.app);
      // Removing only person_id keeps the token, so just the command's own check can fail it.
      shared->station->person_id.reset();
    }
    EXPECT_EQ(compact(open_web_app(*harness.app)), "error: not paired");
    EXPECT_TRUE(harness.admin_requests().empty());
  }
}

TEST(ServerReadoutCommands, RefusalAndBrokenReplies) {
  struct Case {
    ScriptedReply reply;
    std::string text;
    bool session_lost;
  };
  // The 401 and 403 answers lose the session; an HTML 500 and undecodable 200 bodies do not.
  const std::vector<Case> cases = {
      {standin_error(401, "node_revoked", "revoked"), "error: node_revoked: revoked", true},
      {standin_error(403, "forbidden"), "error: forbidden", true},
      {ScriptedReply::text(500, "<html>oops</html>", "text/html"), "error: http_500", false},
      {ScriptedReply::json(200, R"({"addresses":[],"instance_id":"i"})"),
       "error: bad response: error decoding response body: missing field `fingerprint` at line 1 column 34",
       false},
      {ScriptedReply::json(200, ""),
       "error: bad response: error decoding response body: EOF while parsing a value at line 1 column 0",
       false},
  };
  // Both commands share the readout fetch, so each case is checked against both.
  for (auto command : {server_info, plant_qr}) {
    for (const auto& c : cases) {
      AdminHarness harness;
      harness.server->script("GET", "/api/admin/server", c.reply);
      EXPECT_EQ(compact(command(*harness.app)), c.text);
      EXPECT_EQ(harness.session_lost(), c.session_lost) << c.text;
    }
  }
}

TEST(ServerReadoutCommands, NeedAPinAndAPairing) {
  // Each command is run without a pin and again with the token dropped, and neither run may send a
  // request.
  for (auto command : {server_info, plant_qr, open_web_app}) {
    AdminHarness unpinned(AdminHarness::Start::no_pin);
    EXPECT_EQ(compact(command(*unpinned.app)), "error: the server's CA is not pinned yet");
    EXPECT_TRUE(unpinned.server->requests().empty());
    AdminHarness unpaired(AdminHarness::Start::token_dropped);
    EXPECT_EQ(compact(command(*unpaired.app)), "error: not paired");
    EXPECT_TRUE(unpaired.server->requests().empty());
  }
}

TEST(PersonInvite, AsksForAnInviteOfTheServersLifetime) {
  AdminHarness harness;
  auto tech = harness.admin->add_person("Tom Tech", "technician");
  auto invite = person_invite(*harness.app, tech.person_id);
  ASSERT_TRUE(invite) << invite.error();
  EXPECT_EQ(harness.body_sent_to("/api/admin/invites"), R"({"person_id":")" + tech.person_id + R"("})");
  ASSERT_EQ(harness.admin->invites().size(), 1u);
  auto issued = harness.admin->invites().front();
  EXPECT_EQ(compact(invite), R"({"code":")" + issued.code + R"(","expires_at":)" +
                                 std::to_string(issued.expires_at) + "}");
  // The invite request carried no lifetime, so the issued invite records none.
  EXPECT_FALSE(issued.expires_in_s);
}

}  // namespace
}  // namespace vexo
