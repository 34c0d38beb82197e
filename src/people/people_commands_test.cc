/*
 * Tests list_people and revoke_node through AdminHarness, whose server answers admin calls unless
 * a test scripts a reply for a method and path. Results are compared as compact text, where a
 * failure reads "error: " followed by its text. session_lost() tells whether a failure ended this
 * PC's session.
 */
#include "people/people_commands.h"

#include <gtest/gtest.h>

#include "api/server_connection.h"
#include "client/http_client.h"
#include "state/shared.h"
#include "support/admin_harness.h"

namespace vexo {
namespace {

using testing::AdminHarness;
using testing::compact;
using testing::ScriptedReply;
using testing::standin_error;

TEST(ListPeople, GivesEveryPersonWithTheirDevices) {
  AdminHarness harness;
  auto tech = harness.admin->add_person("Tom Tech", "technician");
  auto listed = list_people(*harness.app);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->as_array().size(), 2u);
  const auto& admin = listed->as_array()[0];
  EXPECT_EQ(admin.find("person_id")->as_string(), harness.administrator.person_id);
  ASSERT_EQ(admin.find("nodes")->as_array().size(), 1u);
  EXPECT_EQ(admin.find("nodes")->as_array()[0].find("kind")->as_string(), "station");
  EXPECT_EQ(listed->as_array()[1].find("name")->as_string(), "Tom Tech");
}

TEST(ListPeople, ScriptedLists) {
  struct Case {
    ScriptedReply reply;
    std::string result;
    bool session_lost = false;
  };
  // An unknown member such as pin is dropped, and missing optional members take null, [], 0 or
  // false. A node without kind, or a null has_pin, fails the whole list with the decoder's text.
  // Only the 403 loses the session.
  for (const auto& c : std::vector<Case>{
           {ScriptedReply::json(200, R"({"people":[]})"), "[]"},
           {ScriptedReply::json(200, R"({"people":[{"person_id":"p","name":"Pat","pin":"1234"}]})"),
            R"([{"person_id":"p","name":"Pat","email":null,"role":null,"site_ids":[],"created_at":0,)"
            R"("has_password":false,"has_pin":false,"nodes":[]}])"},
           {ScriptedReply::json(200, R"({"people":[{"person_id":"p","name":"Pat","nodes":[{"node_id":"n"}]}]})"),
            "error: bad response: error decoding response body: missing field `kind` at line 1 column 65"},
           {ScriptedReply::json(200, R"({"people":[{"person_id":"p","name":"Pat","has_pin":null}]})"),
            "error: bad response: error decoding response body: invalid type: null, expected a boolean at line 1 "
            "column 55"},
           {standin_error(403, "forbidden"), "error: forbidden", true},
       }) {
    AdminHarness harness;
    harness.server->script("GET", "/api/admin/people", c.reply);
    EXPECT_EQ(compact(list_people(*harness.app)), c.result);
    EXPECT_EQ(harness.session_lost(), c.session_lost);
  }
}

// The people list of a plant with `count` people, each with a phone and a browser, written as
// the server writes it.
std::string people_reply(int count) {
  json::Array people;
  for (int index = 0; index < count; ++index) {
    std::string number = std::to_string(index);
    auto node = [&](const char* kind, const char* label) {
      return json::Object{{"node_id", "01J8Z3K4M5N6P7Q8R9S0T" + number}, {"kind", kind},
                          {"label", std::string(label) + number}, {"created_at", std::uint64_t{1727000000000}},
                          {"last_seen_at", std::uint64_t{1727100000000}}, {"revoked_at", nullptr},
                          {"forgotten_at", nullptr}};
    };
    people.push_back(json::Object{{"person_id", "per_01J8Z3K4M5N6P7Q8R9S0T" + number},
                                  {"name", "Technician Number " + number},
                                  {"email", "technician." + number + "@plant.example"},
                                  {"role", "technician"},
                                  {"site_ids", json::Array{"site_01J8Z3K4M5N6P7Q8R9S0TV"}},
                                  {"created_at", std::uint64_t{1727000000000}},
                                  {"has_password", true},
                                  {"has_pin", false},
                                  {"nodes", json::Array{node("phone", "Phone of "), node("browser", "Browser of ")}}});
  }
  return json::write_compact(json::Object{{"people", std::move(people)}});
}

TEST(ListPeople, ALargePlantIsListedAndAListPastTheLimitSaysWhy) {
  AdminHarness harness;
  // 8,000 people with two devices each: some 4.5 MB, more than a reply could once be.
  harness.server->script("GET", "/api/admin/people", ScriptedReply::json(200, people_reply(8000)));
  auto listed = list_people(*harness.app);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->as_array().size(), 8000u);

  // A list past the limit is not a server out of reach. The limit is made small here, so that
  // the test reaches it quickly.
  auto small = build_http_client().accept_any_certificate().max_reply_bytes(1024 * 1024).build();
  ASSERT_TRUE(small);
  lock_shared(*harness.app)->pinned_client = *small;
  // A body that never ends must reach the cap. The failure is reply_too_large naming 1 MiB, and
  // the session is kept.
  harness.server->script("GET", "/api/admin/people", ScriptedReply::endless_body());
  auto endless = list_people(*harness.app);
  ASSERT_FALSE(endless);
  EXPECT_TRUE(endless.error().starts_with("reply_too_large: ")) << endless.error();
  EXPECT_NE(endless.error().find("the reply is larger than 1 MiB"), std::string::npos) << endless.error();
  EXPECT_FALSE(harness.session_lost());
}

TEST(RevokeNode, RevokesAnotherDevice) {
  AdminHarness harness;
  auto tech = harness.admin->add_person("Tom Tech", "technician");
  auto phone = harness.admin->pair_station(tech.person_id, "Tom's phone");
  auto revoked = revoke_node(*harness.app, phone.node.node_id);
  ASSERT_TRUE(revoked) << revoked.error();
  auto device = harness.admin->device(phone.node.node_id);
  ASSERT_TRUE(device && device->revoked_at);
  EXPECT_EQ(compact(revoked), R"({"node_id":")" + phone.node.node_id + R"(","revoked_at":)" +
                                  std::to_string(*device->revoked_at) + "}");
  // The revoke POST carries an empty body.
  EXPECT_EQ(harness.body_sent_to("/api/admin/nodes/" + phone.node.node_id + "/revoke"), "");
  // This PC's own session is untouched; the revoked phone's token is refused from now on.
  EXPECT_FALSE(harness.session_lost());
  testing::LoggedRequest request;
  EXPECT_FALSE(harness.world->authorize({request, {}, phone.token}));
}

TEST(RevokeNode, ChecksTheIdBeforeSending) {
  const std::string longest(64, 'a');
  struct Case {
    std::string node_id;
    bool sent;
  };
  // 64 characters is the longest id accepted and 65 is refused. '/', space, '.' and bytes outside
  // ASCII each fail the character check.
  for (const auto& c : std::vector<Case>{
           {longest, true},
           {"A-z_09", true},
           {longest + "a", false},
           {"", false},
           {"a/b", false},
           {"a b", false},
           {"a.b", false},
           {"\xc3\xa9t\xc3\xa9", false},
       }) {
    AdminHarness harness;
    std::string path = "/api/admin/nodes/" + c.node_id + "/revoke";
    // Each id gets a scripted echo, so an accepted id shows what was posted, and a refused one
    // shows through the empty request log that nothing was sent.
    harness.server->script("POST", path,
                           ScriptedReply::json(200, R"({"node_id":")" + c.node_id + R"(","revoked_at":1})"));
    std::string result = compact(revoke_node(*harness.app, c.node_id));
    if (c.sent) {
      EXPECT_EQ(result, R"({"node_id":")" + c.node_id + R"(","revoked_at":1})");
      EXPECT_EQ(harness.admin_requests(), std::vector<std::string>{"POST " + path});
    } else {
      EXPECT_EQ(result, "error: invalid") << c.node_id;
      EXPECT_TRUE(harness.server->requests().empty()) << c.node_id;
    }
  }
}

TEST(RevokeNode, NeverItsOwnNode) {
  // Whether the harness is paired, has no pin or has its token dropped, the own id is refused
  // before any request is made.
  for (auto start : {AdminHarness::Start::paired, AdminHarness::Start::no_pin,
                     AdminHarness::Start::token_dropped}) {
    AdminHarness harness(start);
    EXPECT_EQ(compact(revoke_node(*harness.app, harness.station.node.node_id)), "error: own_node");
    EXPECT_TRUE(harness.server->requests().empty());
  }
  // Another letter case is another id, and the server judges it.
  AdminHarness harness;
  std::string other_case = harness.station.node.node_id;
  for (char& character : other_case) character = static_cast<char>(std::tolower(character));
  // The server's node_not_found answer comes back without ending the session.
  EXPECT_EQ(compact(revoke_node(*harness.app, other_case)), "error: node_not_found: no such node");
  EXPECT_FALSE(harness.session_lost());
}

TEST(RevokeNode, ConnectionComesBeforeTheIdCheck) {
  AdminHarness harness(AdminHarness::Start::token_dropped);
  // Without a connection even a malformed id gets "not paired", because the connection is checked
  // first.
  EXPECT_EQ(compact(revoke_node(*harness.app, "a/b")), "error: not paired");
  AdminHarness refused;
  // A 403 node_key_mismatch from the server ends this PC's session.
  refused.server->script("POST", "/api/admin/nodes/nod_x/revoke", standin_error(403, "node_key_mismatch"));
  EXPECT_EQ(compact(revoke_node(*refused.app, "nod_x")), "error: node_key_mismatch");
  EXPECT_TRUE(refused.session_lost());
}

}  // namespace
}  // namespace vexo
