#pragma once
// The reply records of the server's administration API: how each is read from a reply body and
// how it is written back to the page.
//
// Reading: a record is a JSON object (or an array of its values in key order); unknown keys are
// skipped, a known key twice is refused, and each key is required, nullable (std::optional) or
// defaulted (the member's initial value). Every failure carries the JSON reader's message and
// place, which the page shows inside "bad response: error decoding response body: …".
//
// Writing: one compact object with every key in record order and no other, null for an absent
// nullable value, defaults written out. Keys the server sent that the record does not know are
// therefore never passed on.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/server_connection.h"
#include "client/http_client.h"
#include "json/json.h"

namespace vexo {

struct Backups {
  std::optional<std::uint64_t> last_snapshot_at;
  std::optional<std::uint64_t> next_snapshot_at;
  std::optional<std::string> target;
  std::optional<std::uint64_t> last_copy_at;
  std::optional<std::string> last_copy_error;

  friend bool operator==(const Backups&, const Backups&) = default;
};

struct ServerReadout {
  std::vector<std::string> addresses;
  std::string instance_id;
  std::string fingerprint;
  std::optional<std::string> version;
  std::optional<std::string> snapshot_dir;
  std::optional<Backups> backups;
  std::optional<std::string> data_dir;

  friend bool operator==(const ServerReadout&, const ServerReadout&) = default;
};

struct InviteResponse {
  std::string code;
  std::uint64_t expires_at = 0;

  friend bool operator==(const InviteResponse&, const InviteResponse&) = default;
};

struct PlantOrg {
  std::string id;
  std::string name;
  std::optional<std::string> currency;
  std::optional<std::uint64_t> setup_completed_at;

  friend bool operator==(const PlantOrg&, const PlantOrg&) = default;
};

struct PlantSite {
  std::string id;
  std::string name;
  std::optional<std::string> code;
  std::string timezone;
  std::string locale;
  std::string currency;

  friend bool operator==(const PlantSite&, const PlantSite&) = default;
};

struct Plant {
  PlantOrg org;
  std::vector<PlantSite> sites;

  friend bool operator==(const Plant&, const Plant&) = default;
};

struct AdminNode {
  std::string node_id;
  std::string kind;
  std::optional<std::string> label;
  std::uint64_t created_at = 0;
  std::optional<std::uint64_t> last_seen_at;
  std::optional<std::uint64_t> revoked_at;
  std::optional<std::uint64_t> forgotten_at;

  friend bool operator==(const AdminNode&, const AdminNode&) = default;
};

struct AdminPerson {
  std::string person_id;
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> role;
  std::vector<std::string> site_ids;
  std::uint64_t created_at = 0;
  bool has_password = false;
  bool has_pin = false;
  std::vector<AdminNode> nodes;

  friend bool operator==(const AdminPerson&, const AdminPerson&) = default;
};

struct PeopleResponse {
  std::vector<AdminPerson> people;

  friend bool operator==(const PeopleResponse&, const PeopleResponse&) = default;
};

struct WorkOrder {
  std::string work_order_id;
  std::optional<std::string> number;
  std::string title;
  std::optional<std::string> description;
  std::string status;
  std::string priority;
  std::string type;
  std::string site_id;
  std::optional<std::string> assignee_id;
  std::optional<std::uint64_t> created_at;
  std::optional<std::uint64_t> updated_at;
  std::optional<std::uint64_t> closed_at;

  friend bool operator==(const WorkOrder&, const WorkOrder&) = default;
};

struct WorkOrdersResponse {
  std::vector<WorkOrder> work_orders;

  friend bool operator==(const WorkOrdersResponse&, const WorkOrdersResponse&) = default;
};

struct CreatedWorkOrder {
  std::string work_order_id;
  std::optional<std::string> number;

  friend bool operator==(const CreatedWorkOrder&, const CreatedWorkOrder&) = default;
};

struct CreatedPerson {
  std::string person_id;

  friend bool operator==(const CreatedPerson&, const CreatedPerson&) = default;
};

struct Snapshot {
  std::string file;
  std::uint64_t seq_high = 0;
  std::string epoch;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Why the server refused a folder for copies (a reply outside 200..299 to the backup target).
struct TargetErrorBody {
  std::optional<std::string> error;
  std::optional<std::string> reason;
  std::optional<std::string> detail;

  friend bool operator==(const TargetErrorBody&, const TargetErrorBody&) = default;
};

struct Revoked {
  std::string node_id;
  std::uint64_t revoked_at = 0;

  friend bool operator==(const Revoked&, const Revoked&) = default;
};

// Each reads one whole body: one value of the record with nothing but white space around it.
json::Result<ServerReadout> read_server_readout(std::string_view text);
json::Result<Backups> read_backups(std::string_view text);
json::Result<InviteResponse> read_invite_response(std::string_view text);
json::Result<Plant> read_plant(std::string_view text);
json::Result<PeopleResponse> read_people_response(std::string_view text);
json::Result<WorkOrdersResponse> read_work_orders_response(std::string_view text);
json::Result<CreatedWorkOrder> read_created_work_order(std::string_view text);
json::Result<CreatedPerson> read_created_person(std::string_view text);
json::Result<Snapshot> read_snapshot(std::string_view text);
json::Result<TargetErrorBody> read_target_error_body(std::string_view text);
json::Result<Revoked> read_revoked(std::string_view text);

json::Value serialize_backups(const Backups& backups);
json::Value serialize_server_readout(const ServerReadout& readout);
json::Value serialize_invite_response(const InviteResponse& invite);
json::Value serialize_plant(const Plant& plant);
json::Value serialize_people(const std::vector<AdminPerson>& people);
json::Value serialize_work_order(const WorkOrder& order);
json::Value serialize_work_orders(const std::vector<WorkOrder>& orders);
json::Value serialize_created_work_order(const CreatedWorkOrder& created);
json::Value serialize_snapshot(const Snapshot& snapshot);
json::Value serialize_revoked(const Revoked& revoked);

// Sends a request on /api/admin/plant made ready by the caller (a GET, or a PATCH with its body)
// and reads the 2xx reply as Plant.
std::expected<Plant, ApiError> send_plant_request(const ServerConnection& connection,
                                                  const HttpRequest& request);
// GET /api/admin/people, read as PeopleResponse.
std::expected<PeopleResponse, ApiError> fetch_people(const ServerConnection& connection);
// The body of a 2xx reply to GET /api/admin/work-orders.
json::Result<WorkOrdersResponse> parse_work_orders(std::string_view body);

}  // namespace vexo
