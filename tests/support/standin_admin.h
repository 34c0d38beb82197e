#pragma once
// The stand-in server's administration world: the plant with its sites, the people with their
// devices, invites, work orders, backups with their folder for copies, and revocation. Its state
// is in memory; together with the default world (standin_world.h) a whole plant setup can be
// walked through against it, by tests and by hand with vexo-standin.
//
//   GET   /api/admin/server                 ServerReadout (addresses, instance, CA fingerprint, …)
//   GET   /api/admin/plant                  Plant
//   PATCH /api/admin/plant                  PlantPatch → Plant
//   GET   /api/admin/people                 PeopleResponse, each person with its nodes
//   POST  /api/admin/people                 NewPerson → CreatedPerson
//   PATCH /api/admin/people/{id}            PersonPatch → the person
//   POST  /api/admin/people/{id}/password   PasswordChange → 204
//   POST  /api/admin/invites                NewInvite → InviteResponse (pairs through /api/pair)
//   GET   /api/admin/work-orders            WorkOrdersResponse
//   POST  /api/admin/work-orders            NewWorkOrder → CreatedWorkOrder
//   PUT   /api/admin/backup/target          {"path": …} → Backups, or 400 "path_not_writable"
//   POST  /api/admin/snapshot               Snapshot
//   POST  /api/admin/nodes/{id}/revoke      Revoked; the node's tokens are refused afterwards
//
// Every administration route wants the bearer token of a node whose person is an admin: an unknown
// or refused token gets the 401 of /api/session, another person's token 403 "forbidden".
//
// Two routes stand in for what the technician does on the phone, so that the setup can be
// finished by hand (vexo-standin has no phone): they take no token.
//
//   POST  /standin/phones                   {"code": invite, "label"?: text} pairs a phone
//   GET   /standin/work-orders              WorkOrdersResponse, as the phone sees them
//   POST  /standin/work-orders/{id}/status  {"status": "done"} changes a work order
//
// Broken answers for a test are scripted on the server (StandinServer::script); the helpers at
// the end build the usual ones.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "json/json.h"
#include "support/standin_server.h"
#include "support/standin_world.h"

namespace vexo::testing {

struct StandinOrg {
  std::string id;
  std::string name;
  std::optional<std::string> currency;
  std::optional<std::uint64_t> setup_completed_at;
};

struct StandinSite {
  std::string id;
  std::string name;
  std::optional<std::string> code;
  std::string timezone;
  std::string locale;
  std::string currency;
};

struct StandinDevice {
  std::string node_id;
  std::string kind;  // "station", "phone", …
  std::optional<std::string> label;
  std::uint64_t created_at = 0;
  std::optional<std::uint64_t> last_seen_at;
  std::optional<std::uint64_t> revoked_at;
};

struct StandinAdminPerson {
  std::string person_id;
  std::string name;
  std::optional<std::string> email;
  std::string role;
  std::vector<std::string> site_ids;
  std::uint64_t created_at = 0;
  std::optional<std::string> password;
  bool has_pin = false;
};

struct StandinWorkOrder {
  std::string work_order_id;
  std::string number;
  std::string title;
  std::optional<std::string> description;
  std::string status = "open";
  std::string priority;
  std::string type = "corrective";
  std::string site_id;
  std::optional<std::string> assignee_id;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::optional<std::uint64_t> closed_at;
};

struct StandinInvite {
  std::string code;
  std::string person_id;
  std::uint64_t expires_at = 0;
  std::optional<std::uint32_t> expires_in_s;  // as the request asked
};

struct StandinBackups {
  std::optional<std::uint64_t> last_snapshot_at;
  std::optional<std::uint64_t> next_snapshot_at;
  std::optional<std::string> target;
  std::optional<std::uint64_t> last_copy_at;
  std::optional<std::string> last_copy_error;
};

// A station node of a person with its token, as if this PC had paired.
struct StandinPairedStation {
  StandinNode node;
  std::string token;
};

class StandinAdmin {
 public:
  // Registers the routes on the world's server; the admin world must outlive their use. A fresh
  // plant has one organisation and one site, and nobody in it.
  explicit StandinAdmin(StandinWorld& world);

  // People and devices.
  StandinAdminPerson add_person(std::string name, std::string role,
                                std::optional<std::string> email = std::nullopt);
  StandinPairedStation pair_station(const std::string& person_id, std::string label);
  // A phone paired with an invite of /api/admin/invites; gives its node id.
  Expected<std::string> pair_phone(const std::string& code, std::string label);
  std::vector<StandinAdminPerson> people() const;
  std::optional<StandinAdminPerson> person(const std::string& person_id) const;
  std::vector<StandinInvite> invites() const;
  std::optional<StandinDevice> device(const std::string& node_id) const;

  // The plant.
  StandinOrg org() const;
  std::vector<StandinSite> sites() const;
  void set_sites(std::vector<StandinSite> sites);

  // Work orders.
  std::vector<StandinWorkOrder> work_orders() const;
  Status set_work_order_status(const std::string& work_order_id, std::string status);

  // The readout and backups.
  void set_addresses(std::vector<std::string> addresses);
  // The server's data folder: a folder for copies inside it is refused.
  void set_data_dir(std::filesystem::path folder);
  StandinBackups backups() const;
  std::vector<std::string> snapshot_files() const;

  // The plant, people, devices, invites, work orders and backups, and back (standin_state.cc),
  // as StandinWorld::state and restore do for the default world.
  json::Value state() const;
  Status restore(const json::Value& state);

 private:
  struct Caller {
    StandinNode node;
  };
  // The calling node when it may use the administration API, else the refusal to answer with.
  std::expected<Caller, ScriptedReply> admin_caller(const StandinRequest& request) const;

  ScriptedReply server_readout(const StandinRequest& request) const;
  ScriptedReply get_plant(const StandinRequest& request) const;
  ScriptedReply patch_plant(const StandinRequest& request);
  ScriptedReply get_people(const StandinRequest& request);
  ScriptedReply create_person(const StandinRequest& request);
  ScriptedReply patch_person(const StandinRequest& request);
  ScriptedReply set_password(const StandinRequest& request);
  ScriptedReply create_invite(const StandinRequest& request);
  ScriptedReply get_work_orders(const StandinRequest& request) const;
  ScriptedReply create_work_order(const StandinRequest& request);
  ScriptedReply put_backup_target(const StandinRequest& request);
  ScriptedReply take_snapshot(const StandinRequest& request);
  ScriptedReply revoke(const StandinRequest& request);
  ScriptedReply phone_route(const StandinRequest& request);
  ScriptedReply phone_work_orders_route(const StandinRequest& request) const;
  ScriptedReply work_order_status_route(const StandinRequest& request);
  // WorkOrdersResponse with every work order, for the administration and the phone's route.
  ScriptedReply work_orders_reply() const;

  void sync_person(const StandinAdminPerson& person);
  // Devices of the default world (paired through /api/pair) that this world has not seen yet.
  void adopt_world_nodes();
  void adopt_world_nodes(const std::vector<StandinNode>& world_nodes);

  StandinWorld& world_;
  mutable std::mutex mutex_;
  StandinOrg org_;
  std::vector<StandinSite> sites_;
  std::vector<StandinAdminPerson> people_;
  std::map<std::string, StandinDevice> devices_;
  std::vector<StandinInvite> invites_;
  std::vector<StandinWorkOrder> work_orders_;
  std::vector<std::string> addresses_;
  std::filesystem::path snapshot_dir_ = "/var/lib/vexo/snapshots";
  std::filesystem::path data_dir_ = "/var/lib/vexo/data";
  StandinBackups backups_;
  std::vector<std::string> snapshot_files_;
  std::uint64_t seq_high_ = 42;
  std::string epoch_;
};

// Replies for scripting the administration routes.
// An ErrorBody with the code and, when given, the reason ("node_revoked", "forbidden", …).
ScriptedReply standin_error(int status, std::string code,
                            std::optional<std::string> reason = std::nullopt);
// 400 "path_not_writable" with the reason and detail when given.
ScriptedReply standin_path_not_writable(std::optional<std::string> reason,
                                        std::optional<std::string> detail);

// "%2F" and the like back to bytes, as a path segment arrives.
std::string standin_percent_decode(std::string_view text);

}  // namespace vexo::testing
