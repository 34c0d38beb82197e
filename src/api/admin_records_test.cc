/*
 * Checks the admin record readers by reading a JSON body and writing the record straight back out.
 * Each case therefore pins two things: which keys get defaults or nulls, and the exact error text
 * with its line and column. The wrappers readout, plant, people and work_orders turn every reader
 * into text in and one line out, so one table of Case rows drives them all. Smaller tests cover
 * serialized key order, the array form of records, and the trimming and URL-encoding helpers.
 */
#include "api/admin_records.h"

#include <gtest/gtest.h>

#include <functional>

#include "api/admin_calls.h"

namespace vexo {
namespace {

// A reader's outcome as one line: the compact write-back, or the reader's full error text.
template <typename T>
std::string outcome(const json::Result<T>& read, const std::function<json::Value(const T&)>& write) {
  // A successful read is written straight back through `write`, so any default the reader fills in
  // shows up as a key in the expected line. A failure prints the error's text(), which carries the
  // place as well as the message.
  return read ? json::write_compact(write(*read)) : "error: " + read.error().text();
}

std::string readout(std::string_view text) {
  return outcome<ServerReadout>(read_server_readout(text), serialize_server_readout);
}
std::string plant(std::string_view text) { return outcome<Plant>(read_plant(text), serialize_plant); }
// People and work-order responses are wrapped records, and only the inner list is written back.
// Their expected lines are therefore bare arrays, such as "[]" for an empty list.
std::string people(std::string_view text) {
  return outcome<PeopleResponse>(read_people_response(text), [](const PeopleResponse& response) {
    return serialize_people(response.people);
  });
}
std::string work_orders(std::string_view text) {
  return outcome<WorkOrdersResponse>(parse_work_orders(text), [](const WorkOrdersResponse& response) {
    return serialize_work_orders(response.work_orders);
  });
}

// One row of the table: `read` is one of the wrappers above, and `expected` is the whole line it
// must produce, error prefix included.
struct Case {
  std::string name;
  std::function<std::string(std::string_view)> read;
  std::string body;
  std::string expected;
};

TEST(AdminRecords, ReadAndWriteBack) {
  // Reused to build the plant bodies. It is 30 characters long, so `{` plus this fragment ends at
  // column 31; the positions in the duplicate and trailing-characters rows count on from there.
  constexpr std::string_view org = R"("org":{"id":"o","name":"Acme"})";
  // Worked positions: in "org twice" the second `org` key ends at 31, plus 1 for the comma, plus 5
  // for the key, giving column 37. In "second value after the plant" the body closes at 43, and
  // the stray `{` after the space sits at 45. Array forms fill members by position, so
  // ["o","Acme"] sets id then name, while a one-element outer array fails on its length.
  const std::vector<Case> cases = {
      {"readout with only its required keys gets four nulls", readout,
       R"({"addresses":["https://a"],"instance_id":"i","fingerprint":"sha256:f"})",
       R"({"addresses":["https://a"],"instance_id":"i","fingerprint":"sha256:f","version":null,)"
       R"("snapshot_dir":null,"backups":null,"data_dir":null})"},
      {"backups null and unknown keys dropped", readout,
       R"({"zz":{"deep":[1,2]},"addresses":[],"instance_id":"i","fingerprint":"f","backups":null,"zz":0})",
       R"({"addresses":[],"instance_id":"i","fingerprint":"f","version":null,"snapshot_dir":null,)"
       R"("backups":null,"data_dir":null})"},
      {"empty backups written with five nulls", readout,
       R"({"addresses":[],"instance_id":"i","fingerprint":"f","backups":{}})",
       R"({"addresses":[],"instance_id":"i","fingerprint":"f","version":null,"snapshot_dir":null,)"
       R"("backups":{"last_snapshot_at":null,"next_snapshot_at":null,"target":null,"last_copy_at":null,)"
       R"("last_copy_error":null},"data_dir":null})"},
      {"readout without fingerprint", readout, R"({"addresses":[],"instance_id":"i"})",
       "error: missing field `fingerprint` at line 1 column 34"},
      {"backups as a string", readout,
       R"({"addresses":[],"instance_id":"i","fingerprint":"f","backups":"x"})",
       "error: invalid type: string \"x\", expected struct Backups at line 1 column 65"},
      {"site defaults written out", plant,
       std::string("{") + std::string(org) + R"(,"sites":[{"id":"s","name":"Main"}]})",
       R"({"org":{"id":"o","name":"Acme","currency":null,"setup_completed_at":null},)"
       R"("sites":[{"id":"s","name":"Main","code":null,"timezone":"","locale":"","currency":""}]})"},
      {"null in a defaulted key", plant,
       std::string("{") + std::string(org) + R"(,"sites":[{"id":"s","name":"M","timezone":null}]})",
       "error: invalid type: null, expected a string at line 1 column 77"},
      {"exponent", plant, R"({"org":{"id":"o","name":"A","setup_completed_at":1e3},"sites":[]})",
       "error: invalid type: floating point `1000.0`, expected u64 at line 1 column 52"},
      {"fraction", plant, R"({"org":{"id":"o","name":"A","setup_completed_at":1.5},"sites":[]})",
       "error: invalid type: floating point `1.5`, expected u64 at line 1 column 52"},
      {"negative", plant, R"({"org":{"id":"o","name":"A","setup_completed_at":-1},"sites":[]})",
       "error: invalid value: integer `-1`, expected u64 at line 1 column 51"},
      {"org twice", plant, std::string("{") + std::string(org) + "," + std::string(org) + R"(,"sites":[]})",
       "error: duplicate field `org` at line 1 column 37"},
      {"org without name", plant, R"({"org":{"id":"o"},"sites":[]})",
       "error: missing field `name` at line 1 column 17"},
      {"second value after the plant", plant,
       std::string("{") + std::string(org) + R"(,"sites":[]} {})",
       "error: trailing characters at line 1 column 45"},
      {"empty body", plant, "", "error: EOF while parsing a value at line 1 column 0"},
      {"array forms, nested", plant, R"([["o","Acme"],[["s","Main",null,"UTC"]]])",
       R"({"org":{"id":"o","name":"Acme","currency":null,"setup_completed_at":null},)"
       R"("sites":[{"id":"s","name":"Main","code":null,"timezone":"UTC","locale":"","currency":""}]})"},
      {"array form short of a required key", plant, R"([{"id":"o","name":"A"}])",
       "error: invalid length 1, expected struct Plant with 2 elements at line 1 column 23"},
      {"array form with a value too many", plant, R"([["o","A"],[],1])",
       "error: trailing characters at line 1 column 15"},
      {"person with only id and name gets every default", people,
       R"({"people":[{"person_id":"p","name":"Pat","extra":true}]})",
       R"([{"person_id":"p","name":"Pat","email":null,"role":null,"site_ids":[],"created_at":0,)"
       R"("has_password":false,"has_pin":false,"nodes":[]}])"},
      {"node defaults", people,
       R"({"people":[["p","Pat",null,"technician",["s"],5,true,false,[{"node_id":"n","kind":"phone"}]]]})",
       R"([{"person_id":"p","name":"Pat","email":null,"role":"technician","site_ids":["s"],"created_at":5,)"
       R"("has_password":true,"has_pin":false,"nodes":[{"node_id":"n","kind":"phone","label":null,)"
       R"("created_at":0,"last_seen_at":null,"revoked_at":null,"forgotten_at":null}]}])"},
      {"one bad person fails the list", people,
       R"({"people":[{"person_id":"p","name":"A"},{"person_id":"q"}]})",
       "error: missing field `name` at line 1 column 57"},
      {"no people", people, R"({"people":[]})", "[]"},
      {"work order with only its id", work_orders, R"({"work_orders":[{"work_order_id":"w"}]})",
       R"([{"work_order_id":"w","number":null,"title":"","description":null,"status":"","priority":"",)"
       R"("type":"","site_id":"","assignee_id":null,"created_at":null,"updated_at":null,"closed_at":null}])"},
      {"work orders not a list", work_orders, R"({"work_orders":{}})",
       "error: invalid type: map, expected a sequence at line 1 column 15"},
  };
  // The row's name is streamed into the failure message, so a failing row is identified without
  // stopping the loop.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.body), c.expected) << c.name;
}

// Written key order follows each record's own field order, not the input's: revoked_at comes first
// in the body but second in the output. Absent snapshot keys come back as 0 and an empty epoch,
// and the invite code "AB&C" is written back unchanged.
TEST(AdminRecords, SmallRecordsKeepTheirKeyOrder) {
  auto revoked = read_revoked(R"({"revoked_at":7,"node_id":"n"})");
  ASSERT_TRUE(revoked);
  EXPECT_EQ(json::write_compact(serialize_revoked(*revoked)), R"({"node_id":"n","revoked_at":7})");
  auto snapshot = read_snapshot(R"({"file":"f"})");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(json::write_compact(serialize_snapshot(*snapshot)), R"({"file":"f","seq_high":0,"epoch":""})");
  auto invite = read_invite_response(R"({"expires_at":9,"code":"AB&C"})");
  ASSERT_TRUE(invite);
  EXPECT_EQ(json::write_compact(serialize_invite_response(*invite)), R"({"code":"AB&C","expires_at":9})");
  auto created = read_created_work_order(R"({"work_order_id":"w"})");
  ASSERT_TRUE(created);
  EXPECT_EQ(json::write_compact(serialize_created_work_order(*created)),
            R"({"work_order_id":"w","number":null})");
}

// Nullable members still count in the array form: TargetErrorBody needs all three positions, with
// explicit nulls allowed. The message here is checked without its place.
TEST(AdminRecords, TargetErrorBodyArrayNeedsAllThree) {
  EXPECT_TRUE(read_target_error_body(R"(["path_not_writable",null,null])"));
  auto short_form = read_target_error_body(R"(["path_not_writable","not_found"])");
  ASSERT_FALSE(short_form);
  EXPECT_EQ(short_form.error().message,
            "invalid length 2, expected struct TargetErrorBody with 3 elements");
  // Backups may stop anywhere: none of its keys is required.
  auto backups = read_backups("[1]");
  ASSERT_TRUE(backups);
  // The one-element array fills only the first Backups field, last_snapshot_at.
  EXPECT_EQ(backups->last_snapshot_at, 1u);
}

// White space here is the Unicode set: ideographic space, tab, paragraph separator and no-break
// space are all cut from both ends. Text between them, inner spaces included, stays.
TEST(AdminText, TrimsUnicodeWhiteSpaceAndEncodesUrlComponents) {
  EXPECT_EQ(trim_white_space("\u3000\t /srv/back ups \u2029\u00a0"), "/srv/back ups");
  EXPECT_EQ(trim_white_space(" \u200b "), "\u200b");  // a zero-width space is not white space
  EXPECT_EQ(trim_white_space("  "), "");
  // Punctuation is escaped whether reserved or not: `&`, space, `#`, `/` and even `.` become %26,
  // %20, %23, %2F and %2E, while letters pass through.
  EXPECT_EQ(encode_url_component("AB&C #D/.."), "AB%26C%20%23D%2F%2E%2E");
}

}  // namespace
}  // namespace vexo
