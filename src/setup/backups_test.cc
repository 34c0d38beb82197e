/*
 * Tests for backup_now and set_backup_target, run against an AdminHarness whose server records
 * every request and can be scripted to answer a method and path in a given way. Most cases build a
 * fresh harness, so one case's scripted reply, request log or lost session never reaches the next.
 * Each test compacts the command's result into a string and compares it, then checks whether the
 * session was lost. Only the 401 and 403 answers lose it; refusals, undecodable bodies, broken
 * connections and failed local checks keep it.
 */
#include "setup/backups.h"

#include <gtest/gtest.h>

#include "support/admin_harness.h"

namespace vexo {
namespace {

using testing::AdminHarness;
using testing::compact;
using testing::ScriptedReply;
using testing::standin_error;
using testing::standin_path_not_writable;
using testing::TempDir;

// The one path that the script, requests_to and body_sent_to calls share. script takes a
// std::string, so the tests convert it there.
constexpr std::string_view target_path = "/api/admin/backup/target";

TEST(BackupNow, TakesASnapshot) {
  AdminHarness harness;
  auto snapshot = backup_now(*harness.app);
  ASSERT_TRUE(snapshot) << snapshot.error();
  // The snapshot is asked for with an empty body.
  EXPECT_EQ(harness.server->requests_to("/api/admin/snapshot").at(0).body, "");
  EXPECT_EQ(snapshot->find("file")->as_string(), harness.admin->snapshot_files().at(0));
  // After a successful snapshot the server's backups record holds a last_snapshot_at time.
  EXPECT_TRUE(harness.admin->backups().last_snapshot_at);

  // An empty result means the case is matched only on the "error: transport: " prefix, because the
  // text after it depends on how the connection broke.
  struct Case {
    ScriptedReply reply;
    std::string result;
    bool session_lost;
  };
  // In the first case the reply lacks seq_high and epoch, and they come back as 0 and "". A
  // missing file or a floating-point seq_high fails decoding. Only the 403 loses the session.
  for (const auto& c : std::vector<Case>{
           {ScriptedReply::json(200, R"({"file":"s.vxs"})"), R"({"file":"s.vxs","seq_high":0,"epoch":""})", false},
           {ScriptedReply::json(200, R"({"seq_high":1})"),
            "error: bad response: error decoding response body: missing field `file` at line 1 column 14", false},
           {ScriptedReply::json(200, R"({"file":"s","seq_high":1.0})"),
            "error: bad response: error decoding response body: invalid type: floating point `1.0`, "
            "expected u64 at line 1 column 26",
            false},
           {standin_error(403, "forbidden"), "error: forbidden", true},
           {ScriptedReply::closed(), "", false},
       }) {
    // A new harness for each case, so that the 403 case's lost session does not carry into the
    // cases after it.
    AdminHarness scripted;
    scripted.server->script("POST", "/api/admin/snapshot", c.reply);
    std::string result = compact(backup_now(*scripted.app));
    if (c.result.empty()) {
      EXPECT_TRUE(result.starts_with("error: transport: ")) << result;
    } else {
      EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(scripted.session_lost(), c.session_lost) << result;
  }
}

TEST(BackupNow, ALostAnswerIsATransportFailureAndMakesOneSnapshot) {
  AdminHarness harness;
  // A command before it leaves a kept-alive connection in the pinned client.
  auto client = lock_shared(*harness.app)->pinned_client;
  // A GET of /api/health through the pinned client, made first so that a kept-alive connection is
  // open when the POST goes out.
  ASSERT_TRUE(client->send(HttpRequest{HttpMethod::get, harness.server->base_url() + "/api/health", {}, {}}));
  // only(1) breaks off just the first POST; a second one would be answered normally. The count of
  // one request below therefore shows that the POST was not sent again.
  harness.server->script("POST", "/api/admin/snapshot", ScriptedReply::closed().only(1));

  std::string result = compact(backup_now(*harness.app));
  EXPECT_TRUE(result.starts_with("error: transport: ")) << result;
  EXPECT_EQ(harness.server->requests_to("/api/admin/snapshot").size(), 1u);
  // The broken-off request left no snapshot file on the server.
  EXPECT_TRUE(harness.admin->snapshot_files().empty());
}

TEST(SetBackupTarget, TrimsThePathAndSavesIt) {
  AdminHarness harness;
  TempDir copies;
  auto folder = copies.path() / "back ups";
  std::filesystem::create_directories(folder);
  // Two leading blanks, then a trailing ideographic space (U+3000) and a tab. All of them are
  // trimmed, but the blank inside "back ups" stays.
  auto saved = set_backup_target(*harness.app, "  " + folder.string() + "\u3000\t");
  // The saved answer carries the whole backups record, with the trimmed folder as its target and
  // the other four fields null.
  EXPECT_EQ(compact(saved), R"({"status":"saved","backups":{"last_snapshot_at":null,"next_snapshot_at":null,)"
                            R"("target":)" + json::quote(folder.string()) +
                                R"(,"last_copy_at":null,"last_copy_error":null}})");
  EXPECT_EQ(harness.body_sent_to(target_path), R"({"path":)" + json::quote(folder.string()) + "}");
  auto request = harness.server->requests_to(target_path).at(0);
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // Each admin request carries the station's token as a bearer token, along with the client header
  // checked next.
  EXPECT_EQ(request.header("Authorization"), "Bearer " + harness.station.token);
  EXPECT_EQ(request.header("X-Vexo-Client"), "0.18.2");

  // The log is cleared so that body_sent_to below sees only the second request.
  harness.server->clear_log();
  // std::nullopt sends {"path":null}, and the server's target is cleared after it.
  auto stopped = set_backup_target(*harness.app, std::nullopt);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(harness.body_sent_to(target_path), R"({"path":null})");
  EXPECT_FALSE(harness.admin->backups().target);
}

TEST(SetBackupTarget, TheStandinRefusesFoldersItCannotUse) {
  AdminHarness harness;
  TempDir data;
  // The data folder is set so that a folder inside it can be refused as "inside_data_dir".
  harness.admin->set_data_dir(data.path());
  struct Case {
    std::string path;
    std::string reason;
  };
  for (const auto& c : std::vector<Case>{{"relative/dir", "not_absolute"},
                                         {(data.path() / "inner").string(), "inside_data_dir"},
                                         {"/nonexistent/vexo-copies", "not_found"},
                                         {"/etc/hostname", "not_a_directory"}}) {
    // A refusal comes back as a successful result whose status is "refused", never as an error.
    auto refused = set_backup_target(*harness.app, c.path);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->find("status")->as_string(), "refused");
    EXPECT_EQ(refused->find("reason")->as_string(), c.reason);
    EXPECT_TRUE(refused->find("detail")->is_string());
  }
  // Four refusals in a row still leave the session in place.
  EXPECT_FALSE(harness.session_lost());
}

TEST(SetBackupTarget, ScriptedAnswers) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::string result;
    bool session_lost = false;
  };
  // Only a 400 with the exact lower-case code "path_not_writable", in object or array form,
  // becomes a refusal. A missing reason becomes "not_writable" and a missing detail becomes null.
  // Another letter case, another status, or a body that is not JSON (shown as http_NNN) is a
  // failure. A 200 must be exactly one JSON object, and {} fills all five fields with null.
  const std::vector<Case> cases = {
      {"refused with reason and detail", standin_path_not_writable("not_found", "no such folder"),
       R"({"status":"refused","reason":"not_found","detail":"no such folder"})"},
      {"refused without either", standin_path_not_writable(std::nullopt, std::nullopt),
       R"({"status":"refused","reason":"not_writable","detail":null})"},
      {"refused, array form", ScriptedReply::json(400, R"(["path_not_writable","odd_reason",null])"),
       R"({"status":"refused","reason":"odd_reason","detail":null})"},
      {"another letter case is a failure",
       ScriptedReply::json(400, R"({"error":"Path_Not_Writable","reason":"r","detail":"d"})"),
       "error: Path_Not_Writable: r"},
      {"another status is a failure", ScriptedReply::json(422, R"({"error":"path_not_writable","detail":"d"})"),
       "error: path_not_writable"},
      {"400 that is not JSON", ScriptedReply::text(400, "Bad Request", "text/plain"), "error: http_400"},
      {"500 that is not JSON", ScriptedReply::text(500, "<h1>500</h1>", "text/html"), "error: http_500"},
      {"forbidden loses the session", standin_error(403, "forbidden", "admins only"),
       "error: forbidden: admins only", true},
      {"revoked loses the session", standin_error(401, "node_revoked"), "error: node_revoked", true},
      {"empty object saves with five nulls", ScriptedReply::json(200, "{}"),
       R"({"status":"saved","backups":{"last_snapshot_at":null,"next_snapshot_at":null,"target":null,)"
       R"("last_copy_at":null,"last_copy_error":null}})"},
      {"empty 200", ScriptedReply::json(200, ""), "error: bad response: EOF while parsing a value at line 1 column 0"},
      {"null in the reply", ScriptedReply::json(200, "null"),
       "error: bad response: invalid type: null, expected struct Backups at line 1 column 4"},
      {"trailing value", ScriptedReply::json(200, "{} 1"), "error: bad response: trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    AdminHarness harness;
    harness.server->script("PUT", std::string(target_path), c.reply);
    EXPECT_EQ(compact(set_backup_target(*harness.app, "/srv/copies")), c.result) << c.name;
    EXPECT_EQ(harness.session_lost(), c.session_lost) << c.name;
  }
}

// 0xE9 on its own is not valid UTF-8, so the answer's detail text arrives with U+FFFD in its
// place.
TEST(SetBackupTarget, ReplyTextWithBrokenUtf8IsRepaired) {
  AdminHarness harness;
  harness.server->script("PUT", std::string(target_path),
                         standin_path_not_writable("not_writable", "caf\xe9 is read-only"));
  EXPECT_EQ(compact(set_backup_target(*harness.app, "/srv/copies")),
            "{\"status\":\"refused\",\"reason\":\"not_writable\",\"detail\":\"caf\uFFFD is read-only\"}");
}

TEST(SetBackupTarget, ChecksComeBeforeAnyRequest) {
  {
    AdminHarness harness;
    // Blanks, a tab and a no-break space trim to nothing, so the path fails as "invalid" before
    // any request is made.
    EXPECT_EQ(compact(set_backup_target(*harness.app, " \t\u00a0")), "error: invalid");
    EXPECT_TRUE(harness.server->requests().empty());
    EXPECT_FALSE(harness.session_lost());
  }
  {  // Pairing is checked first, even for a blank path.
    // With the token dropped, "not paired" wins over the blank path, so pairing is checked before
    // the path.
    AdminHarness harness(AdminHarness::Start::token_dropped);
    EXPECT_EQ(compact(set_backup_target(*harness.app, "  ")), "error: not paired");
    AdminHarness unpinned(AdminHarness::Start::no_pin);
    // Without a pinned CA the snapshot fails before connecting, and the server log stays empty.
    EXPECT_EQ(compact(backup_now(*unpinned.app)), "error: the server's CA is not pinned yet");
    EXPECT_TRUE(unpinned.server->requests().empty());
  }
  {  // An answer that breaks off is lost on the way, not a bad response.
    AdminHarness harness;
    harness.server->script("PUT", std::string(target_path), ScriptedReply::closed());
    auto result = compact(set_backup_target(*harness.app, "/srv/copies"));
    EXPECT_TRUE(result.starts_with("error: transport: ")) << result;
  }
}

}  // namespace
}  // namespace vexo
