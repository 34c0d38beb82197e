// The setup checklist's commands against the stand-in: setup facts, the plant, the administrator's
// account, new people and the first work order.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "state/records.h"
#include "state/stored_files.h"
#include "setup/admin_account.h"
#include "setup/first_task.h"
#include "setup/people_setup.h"
#include "setup/plant_commands.h"
#include "setup/setup_facts.h"
#include "support/admin_harness.h"
#include "trust/trust.h"

namespace vexo {
namespace {

using testing::AdminHarness;
using testing::compact;
using testing::read_text_file;
using testing::ScriptedReply;
using testing::standin_error;

// A TrustServer whose OS-trust check always returns the answer given at construction, so the
// trusted_in_os fact is fixed for each test; the fingerprint check gives nothing and the CA fetch
// fails.
class FixedTrust : public TrustServer {
 public:
  explicit FixedTrust(OsTrust answer) : answer_(answer) {}
  std::optional<std::string> healthy_fingerprint(const std::shared_ptr<HttpClient>&, const TrustPin&,
                                                 const std::string&) override {
    return std::nullopt;
  }
  Expected<std::string> fetch_ca_text(const std::shared_ptr<HttpClient>&, const TrustPin&,
                                      const std::string&) override {
    return failure("unused");
  }
  OsTrust check_os_trust(const std::string&) override { return answer_; }

 private:
  OsTrust answer_;
};

// Writes raw text as settings.json, creating the data folder first, so a test can seed keys that
// setup_facts and create_first_task read or must keep.
void write_settings(AdminHarness& harness, std::string_view text) {
  std::filesystem::create_directories(harness.data_dir);
  std::ofstream(harness.data_dir / "settings.json") << text;
}

const std::vector<std::string> facts_requests = {
    "GET /api/session", "GET /api/admin/people", "GET /api/admin/plant",
    "GET /api/admin/work-orders", "GET /api/admin/server"};

// With the token dropped the station is not paired: the five server values are null and nothing is
// sent, yet setup_task_id still comes from settings.json (port and theme are ignored) and
// not_trusted shows as false.
TEST(SetupFacts, UnpairedGivesNullsAndTheLocalFactsWithoutARequest) {
  AdminHarness harness(AdminHarness::Start::token_dropped);
  write_settings(harness, R"({"setup_task_id": "wo_1", "port": 8421, "theme": "dark"})");
  FixedTrust trust(OsTrust::not_trusted);
  EXPECT_EQ(compact(setup_facts(*harness.app, trust)),
            R"({"paired":false,"session":null,"people":null,"plant":null,"work_orders":null,)"
            R"("server":null,"setup_task_id":"wo_1","trusted_in_os":false})");
  EXPECT_TRUE(harness.server->requests().empty());
}

// A paired harness: the reply keys must come in this fixed order, the session fact carries exactly
// four session fields, and with no settings.json and an unknown trust answer the last two values
// are null.
TEST(SetupFacts, PairedReadsFiveThingsInOrder) {
  AdminHarness harness;
  FixedTrust trust(OsTrust::unknown);
  auto facts = setup_facts(*harness.app, trust);
  ASSERT_TRUE(facts) << facts.error();
  EXPECT_EQ(harness.admin_requests(), facts_requests);
  std::vector<std::string> keys;
  for (const auto& [key, value] : facts->as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"paired", "session", "people", "plant", "work_orders",
                                            "server", "setup_task_id", "trusted_in_os"}));
  EXPECT_EQ(json::write_compact(*facts->find("session")),
            R"({"person_id":")" + harness.administrator.person_id + R"(","role":"admin","node_id":")" +
                harness.station.node.node_id + R"(","has_password":false})");
  EXPECT_EQ(facts->find("people")->as_array().size(), 1u);
  EXPECT_EQ(json::write_compact(*facts->find("work_orders")), "[]");
  EXPECT_TRUE(facts->find("setup_task_id")->is_null());
  EXPECT_TRUE(facts->find("trusted_in_os")->is_null());
}

TEST(SetupFacts, WithoutADataFolderTheTaskIdIsNull) {
  AdminHarness harness;
  {
    auto shared = lock_shared(*harness.app);
    shared->data_dir.reset();
  }
  FixedTrust trust(OsTrust::trusted);
  auto facts = setup_facts(*harness.app, trust);
  ASSERT_TRUE(facts) << facts.error();
  EXPECT_TRUE(facts->find("setup_task_id")->is_null());
  EXPECT_EQ(*facts->find("trusted_in_os"), json::Value(true));
}

// Each case makes one of the five reads fail and checks the error text, that the later reads were
// never sent, and whether the session was lost: the 403 and 401 replies lose it, but a body that
// fails to decode or a plain 500 does not.
TEST(SetupFacts, StopsAtTheFirstFailure) {
  struct Case {
    std::string path;
    ScriptedReply reply;
    std::string text;
    bool session_lost;
  };
  const std::vector<Case> cases = {
      {"/api/admin/people", standin_error(403, "forbidden", "admins only"), "forbidden: admins only", true},
      {"/api/session", standin_error(401, "node_revoked"), "node_revoked", true},
      {"/api/admin/work-orders", ScriptedReply::json(200, R"({"work_orders":[{"title":"x"}]})"),
       "bad response: error decoding response body: missing field `work_order_id` at line 1 column 29",
       false},
      {"/api/admin/plant", ScriptedReply::text(500, "boom", "text/plain"), "http_500", false},
  };
  for (const auto& c : cases) {
    AdminHarness harness;
    harness.server->script("GET", c.path, c.reply);
    FixedTrust trust(OsTrust::trusted);
    EXPECT_EQ(compact(setup_facts(*harness.app, trust)), "error: " + c.text);
    auto sent = harness.admin_requests();
    // For example, a failing /api/admin/people is the second entry, so failed_at + 1 keeps session
    // and people, the two requests that should have been sent.
    auto failed_at = std::ranges::find(facts_requests, "GET " + c.path);
    EXPECT_EQ(sent, std::vector<std::string>(facts_requests.begin(), failed_at + 1)) << c.path;
    EXPECT_EQ(harness.session_lost(), c.session_lost) << c.path;
  }
}

// save_plant sends only the fields it is given, in the order org_name, site_id, site_name,
// timezone, and an empty string counts as given; reopen_setup sends only an explicit null stamp.
TEST(PlantCommands, SendTheirPatch) {
  struct Case {
    std::string name;
    std::function<Expected<json::Value>(App&)> run;
    std::string body;
  };
  std::string site_id;
  const std::vector<Case> cases = {
      {"nothing given", [](App& app) { return save_plant(app, {}, {}, {}, {}); }, "{}"},
      {"only the site name",
       [](App& app) { return save_plant(app, {}, std::nullopt, "Main plant", {}); },
       R"({"site_name":"Main plant"})"},
      {"an empty org name is sent", [](App& app) { return save_plant(app, "", {}, {}, {}); },
       R"({"org_name":""})"},
      {"all four in order",
       [](App& app) { return save_plant(app, "Acme \"North\"", "sit_1", "Hall", "Europe/Madrid"); },
       R"({"org_name":"Acme \"North\"","site_id":"sit_1","site_name":"Hall","timezone":"Europe/Madrid"})"},
      {"reopening clears the time", reopen_setup, R"({"setup_completed_at":null})"},
  };
  for (const auto& c : cases) {
    AdminHarness harness;
    // The scripted reply has an extra key and lacks currency and setup_completed_at; the expected
    // result drops the former and fills the latter with null, so the reply is re-serialized rather
    // than passed through.
    harness.server->script("PATCH", "/api/admin/plant",
                           ScriptedReply::json(200, R"({"org":{"id":"o","name":"A","x":1},"sites":[]})"));
    EXPECT_EQ(compact(c.run(*harness.app)),
              R"({"org":{"id":"o","name":"A","currency":null,"setup_completed_at":null},"sites":[]})")
        << c.name;
    auto sent = harness.server->requests_to("/api/admin/plant");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PATCH");
    EXPECT_EQ(sent[0].body, c.body) << c.name;
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  }
}

// finish_setup sends a body with the single key setup_completed_at, a Unix millisecond time that
// must fall between the two clocks read around the call; a later save_plant that sends no stamp
// must leave it in place.
TEST(PlantCommands, FinishingStampsNowAndSavingKeepsItFinished) {
  AdminHarness harness;
  std::uint64_t before = now_unix_ms();
  auto finished = finish_setup(*harness.app);
  std::uint64_t after = now_unix_ms();
  ASSERT_TRUE(finished) << finished.error();
  auto body = json::parse(harness.body_sent_to("/api/admin/plant"));
  ASSERT_TRUE(body && body->as_object().size() == 1);
  std::uint64_t stamped = body->find("setup_completed_at")->as_unsigned();
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
  EXPECT_EQ(harness.admin->org().setup_completed_at, stamped);

  auto site = harness.admin->sites().front();
  auto saved = save_plant(*harness.app, "Acme", site.id, "Hall 2", "UTC");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved->find("org")->find("setup_completed_at"), json::Value(stamped));
  EXPECT_EQ(saved->find("sites")->as_array()[0].find("name")->as_string(), "Hall 2");
}

TEST(PlantCommands, Failures) {
  // Both stamp commands refuse with no request when unpaired; the loop holds them as plain
  // function pointers, so they share one signature.
  for (auto command : {finish_setup, reopen_setup}) {
    AdminHarness unpaired(AdminHarness::Start::token_dropped);
    EXPECT_EQ(compact(command(*unpaired.app)), "error: not paired");
    EXPECT_TRUE(unpaired.server->requests().empty());
  }
  {  // A revoked node gets a brand-new identity and must pair again.
    AdminHarness harness;
    harness.server->script("PATCH", "/api/admin/plant",
                           standin_error(403, "node_revoked", "this device was revoked"));
    EXPECT_EQ(compact(reopen_setup(*harness.app)), "error: node_revoked: this device was revoked");
    // After node_revoked the stored node has a new id and no token, and the session asks for a new
    // invite, with the server's message kept in refused.
    auto node = harness.station_node();
    ASSERT_TRUE(node);
    EXPECT_NE(node->node_id, harness.station.node.node_id);
    EXPECT_FALSE(node->token);
    EXPECT_EQ(harness.session().phase, SessionPhase::needs_invite);
    EXPECT_EQ(harness.session().refused, "node_revoked: this device was revoked");
  }
  {  // The change may be stored, but a reply that is not a Plant is still a failure.
    AdminHarness harness;
    harness.server->script("PATCH", "/api/admin/plant",
                           ScriptedReply::json(200, R"({"org":{"id":"o"},"sites":[]})"));
    EXPECT_EQ(compact(save_plant(*harness.app, "Acme", {}, {}, {})),
              "error: bad response: error decoding response body: missing field `name` at line 1 column 17");
    // A decoding failure is reported but leaves the pairing intact, unlike the revoked case above.
    EXPECT_FALSE(harness.session_lost());
  }
}

// save_admin sends the e-mail first as a PATCH and then the password as a POST, each only if
// given, and answers null; an empty e-mail is still sent, and no arguments send nothing.
TEST(SaveAdmin, SendsWhatIsGivenInOrder) {
  struct Case {
    std::optional<std::string> email;
    std::optional<std::string> password;
    std::vector<std::string> bodies;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {}},
      {"", std::nullopt, {R"({"email":""})"}},
      {std::nullopt, "correct horse", {R"({"new_password":"correct horse"})"}},
      {"ada@plant.example", "correct horse",
       {R"({"email":"ada@plant.example"})", R"({"new_password":"correct horse"})"}},
  };
  for (const auto& c : cases) {
    AdminHarness harness;
    EXPECT_EQ(compact(save_admin(*harness.app, c.email, c.password)), "null");
    std::vector<std::string> bodies;
    for (const auto& request : harness.server->requests()) bodies.push_back(request.body);
    EXPECT_EQ(bodies, c.bodies);
    if (c.password) {
      EXPECT_EQ(harness.admin->person(harness.administrator.person_id)->password, c.password);
    }
  }
}

// A person id holding a slash, dots, a space and a question mark must be percent-encoded into one
// path segment in both requests; the scripted replies are an empty body and plain text, and
// save_admin still answers null.
TEST(SaveAdmin, PersonIdIsOnePathSegment) {
  AdminHarness harness;
  {
    auto shared = lock_shared(*harness.app);
    shared->station->person_id = "per/../x y?";
  }
  harness.server->script("PATCH", "/api/admin/people/per%2F%2E%2E%2Fx%20y%3F", ScriptedReply::json(200, ""));
  harness.server->script("POST", "/api/admin/people/per%2F%2E%2E%2Fx%20y%3F/password",
                         ScriptedReply::text(200, "not json", "text/plain"));
  EXPECT_EQ(compact(save_admin(*harness.app, "a@b.c", "long enough")), "null");
  EXPECT_EQ(harness.admin_requests(),
            (std::vector<std::string>{"PATCH /api/admin/people/per%2F%2E%2E%2Fx%20y%3F",
                                      "POST /api/admin/people/per%2F%2E%2E%2Fx%20y%3F/password"}));
}

TEST(SaveAdmin, Failures) {
  {  // A refused e-mail: the password is not sent.
    AdminHarness harness;
    harness.server->script("PATCH", "/api/admin/people/" + harness.administrator.person_id,
                           standin_error(400, "email_taken", "in use"));
    EXPECT_EQ(compact(save_admin(*harness.app, "x@y.z", "long enough")), "error: email_taken: in use");
    EXPECT_EQ(harness.server->requests().size(), 1u);
  }
  {  // The e-mail is saved, the password refused (the stand-in wants eight characters).
    AdminHarness harness;
    EXPECT_EQ(compact(save_admin(*harness.app, "new@plant.example", "short")),
              "error: invalid: the password needs at least 8 characters");
    // The e-mail change stays stored even though the command as a whole failed.
    EXPECT_EQ(harness.admin->person(harness.administrator.person_id)->email, "new@plant.example");
  }
  {  // A forgotten node after a 401.
    AdminHarness harness;
    harness.server->script("POST", "/api/admin/people/" + harness.administrator.person_id + "/password",
                           standin_error(401, "node_forgotten"));
    EXPECT_EQ(compact(save_admin(*harness.app, std::nullopt, "long enough")), "error: node_forgotten");
    // A 401 with node_forgotten loses the session and, as with a revoked node, leaves a node with
    // a new id.
    EXPECT_TRUE(harness.session_lost());
    EXPECT_NE(harness.station_node()->node_id, harness.station.node.node_id);
  }
  {  // Without a person in the node nothing is sent, whatever is asked.
    AdminHarness harness(AdminHarness::Start::token_dropped);
    EXPECT_EQ(compact(save_admin(*harness.app, std::nullopt, std::nullopt)), "error: not paired");
    EXPECT_TRUE(harness.server->requests().empty());
  }
}

TEST(CreatePerson, SendsOnlyWhatIsGiven) {
  struct Case {
    std::optional<std::string> site_id;
    std::optional<std::string> email;
    std::string body;
  };
  for (const auto& c : std::vector<Case>{
           {std::nullopt, std::nullopt, R"({"name":"Tom","role":"technician"})"},
           {std::nullopt, "", R"({"name":"Tom","role":"technician","email":""})"},
           {"sit_1", "t@x.y", R"({"name":"Tom","role":"technician","site_id":"sit_1","email":"t@x.y"})"},
       }) {
    AdminHarness harness;
    auto created = create_person(*harness.app, "Tom", "technician", c.site_id, c.email);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(harness.body_sent_to("/api/admin/people"), c.body);
    ASSERT_TRUE(created->is_string());
    EXPECT_TRUE(harness.admin->person(created->as_string()));
  }
  AdminHarness harness;
  // A reply without person_id fails to decode, and the error names the missing field.
  harness.server->script("POST", "/api/admin/people", ScriptedReply::json(200, R"({"id":"p"})"));
  EXPECT_EQ(compact(create_person(*harness.app, "Tom", "manager", {}, {})),
            "error: bad response: error decoding response body: missing field `person_id` at line 1 column 10");
}

// create_first_task builds its body in the order title, description, assignee_id, site_id and a
// fixed medium priority, leaving out absent parts; it answers the id with its number and stores
// the id as setup_task_id in settings.json.
TEST(CreateFirstTask, BodyInOrderAndTheIdRemembered) {
  AdminHarness harness;
  auto tech = harness.admin->add_person("Tom Tech", "technician");
  write_settings(harness, R"({"port": 8421, "autostart": false, "theme": {"dark": true}})");

  auto created = create_first_task(*harness.app, "Check the pump", std::nullopt, tech.person_id, std::nullopt);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(harness.body_sent_to("/api/admin/work-orders"),
            R"({"title":"Check the pump","assignee_id":")" + tech.person_id + R"(","priority":"medium"})");
  std::string first_id = harness.admin->work_orders().front().work_order_id;
  EXPECT_EQ(compact(created), R"({"work_order_id":")" + first_id + R"(","number":"WO-0001"})");
  // Besides the new id, the rewrite keeps port, autostart and the theme object, which Settings
  // holds among its other keys.
  Settings settings = load_settings(harness.data_dir);
  EXPECT_EQ(settings.setup_task_id, first_id);
  EXPECT_EQ(settings.port, 8421);
  EXPECT_EQ(settings.autostart, false);
  EXPECT_EQ(json::write_compact(settings.other.at("theme")), R"({"dark":true})");

  // Clearing the log leaves only the second call's request for the check below.
  harness.server->clear_log();
  auto site = harness.admin->sites().front().id;
  auto second = create_first_task(*harness.app, "Again", "Look closely", tech.person_id, site);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(harness.body_sent_to("/api/admin/work-orders"),
            R"({"title":"Again","description":"Look closely","assignee_id":")" + tech.person_id +
                R"(","site_id":")" + site + R"(","priority":"medium"})");
  // A second call replaces setup_task_id with the newer work order's id.
  EXPECT_EQ(load_settings(harness.data_dir).setup_task_id, harness.admin->work_orders().back().work_order_id);
}

// A refused create leaves settings.json byte-for-byte as it was and, being a 403, loses the
// session.
TEST(CreateFirstTask, FailuresLeaveSettingsAlone) {
  {
    AdminHarness harness;
    write_settings(harness, R"({"setup_task_id": "wo_old"})");
    std::string before = read_text_file(harness.data_dir / "settings.json");
    harness.server->script("POST", "/api/admin/work-orders", standin_error(403, "forbidden"));
    EXPECT_EQ(compact(create_first_task(*harness.app, "T", {}, "p", {})), "error: forbidden");
    EXPECT_TRUE(harness.session_lost());
    EXPECT_EQ(read_text_file(harness.data_dir / "settings.json"), before);
  }
  {  // A reply without a number; a data folder that cannot be written still gives the work order.
    AdminHarness harness;
    // Putting a file where the data folder should be makes the settings write impossible; the
    // created work order is returned anyway and the missing number becomes null.
    std::filesystem::create_directories(harness.data_dir.parent_path());
    std::ofstream(harness.data_dir) << "a file where the folder should be";
    harness.server->script("POST", "/api/admin/work-orders",
                           ScriptedReply::json(200, R"({"work_order_id":"wo_9"})"));
    EXPECT_EQ(compact(create_first_task(*harness.app, "T", {}, "p", {})),
              R"({"work_order_id":"wo_9","number":null})");
  }
}

}  // namespace
}  // namespace vexo
