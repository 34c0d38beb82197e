#include "support/standin_admin.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <vector>

#include "json/json.h"
#include "support/standin_json.h"

namespace vexo::testing {

namespace {

using namespace standin_json;

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

ScriptedReply json_reply(int status, const json::Value& value) {
  return ScriptedReply::json(status, json::write_compact(value));
}

// Every validation failure shares the code "invalid"; only the reason differs.
ScriptedReply invalid(std::string reason) { return standin_error(400, "invalid", std::move(reason)); }

// The request body as a JSON object, or the 400 to answer with.
std::expected<json::Value, ScriptedReply> object_body(const StandinRequest& request) {
  // Anything that fails to parse, or parses to an array, string or number, becomes the same 400,
  // so handlers only ever see an object.
  auto body = json::parse(request.request.body);
  if (!body || !body->is_object()) {
    return std::unexpected(invalid("the body is not a JSON object"));
  }
  return std::move(*body);
}

// A member that must be a string when present; null counts as absent only where `nullable`.
struct TextMember {
  bool present = false;
  bool wrong_type = false;
  std::optional<std::string> value;
};

// Example: {"email": null} read with nullable gives present with no value and no wrong_type;
// without nullable the same body sets wrong_type; an absent key leaves all three unset.
TextMember text_member(const json::Value& body, std::string_view key, bool nullable = false) {
  TextMember member;
  const json::Value* value = body.find(key);
  if (!value) return member;
  member.present = true;
  if (value->is_string()) {
    member.value = value->as_string();
  } else if (!(nullable && value->is_null())) {
    member.wrong_type = true;
  }
  return member;
}

bool is_known_role(std::string_view role) {
  return role == "operator" || role == "technician" || role == "manager" || role == "admin";
}

// Compares whole path components, not text, so "/srv/data/copies" is inside "/srv/data" but
// "/srv/database" is not; a path lexically equal to outer counts as inside.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto inner_normal = inner.lexically_normal();
  auto outer_normal = outer.lexically_normal();
  auto [outer_end, inner_at] = std::mismatch(outer_normal.begin(), outer_normal.end(),
                                             inner_normal.begin(), inner_normal.end());
  // The second case covers an outer path written with a trailing slash: "/srv/data/" ends in an
  // empty component, which is then the only unmatched one against "/srv/data/copies".
  return outer_end == outer_normal.end() ||
         (std::next(outer_end) == outer_normal.end() && outer_end->empty());
}

}  // namespace

// With no reason given, the reason member is left out of the body rather than sent as null.
ScriptedReply standin_error(int status, std::string code, std::optional<std::string> reason) {
  json::Object body{{"error", std::move(code)}};
  if (reason) body.emplace_back("reason", std::move(*reason));
  return json_reply(status, body);
}

// Always status 400; detail is an extra member beyond standin_error's two, which put_backup_target
// fills with a readable explanation.
ScriptedReply standin_path_not_writable(std::optional<std::string> reason,
                                        std::optional<std::string> detail) {
  json::Object body{{"error", "path_not_writable"}};
  if (reason) body.emplace_back("reason", std::move(*reason));
  if (detail) body.emplace_back("detail", std::move(*detail));
  return json_reply(400, body);
}

std::string standin_percent_decode(std::string_view text) {
  auto hex = [](char digit) -> int {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
  };
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' is decoded only when two hex digits follow it; otherwise it is copied as it is, so
    // "a%2Fb" becomes "a/b" while "a%zz" stays "a%zz".
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex(text[i + 1]);
      int low = hex(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  return decoded;
}

StandinAdmin::StandinAdmin(StandinWorld& world)
    : world_(world),
      // A fresh server's names, which the setup counts as not chosen yet.
      org_{standin_identifier("org_"), "Morvantide Ro", std::nullopt, std::nullopt},
      sites_{{standin_identifier("sit_"), "Main site", std::nullopt, "UTC", "en", "EUR"}},
      addresses_{world.server().base_url()},
      epoch_(standin_identifier("ep_")) {
  auto& server = world.server();
  // Each route handler holds `this`, so the server has to stop taking requests before this object
  // is destroyed.
  auto bind = [this](auto member) {
    return [this, member](const StandinRequest& request) { return (this->*member)(request); };
  };
  server.route("GET", "/api/admin/server", bind(&StandinAdmin::server_readout));
  server.route("GET", "/api/admin/plant", bind(&StandinAdmin::get_plant));
  server.route("PATCH", "/api/admin/plant", bind(&StandinAdmin::patch_plant));
  server.route("GET", "/api/admin/people", bind(&StandinAdmin::get_people));
  server.route("POST", "/api/admin/people", bind(&StandinAdmin::create_person));
  server.route("PATCH", "/api/admin/people/{id}", bind(&StandinAdmin::patch_person));
  server.route("POST", "/api/admin/people/{id}/password", bind(&StandinAdmin::set_password));
  server.route("POST", "/api/admin/invites", bind(&StandinAdmin::create_invite));
  server.route("GET", "/api/admin/work-orders", bind(&StandinAdmin::get_work_orders));
  server.route("POST", "/api/admin/work-orders", bind(&StandinAdmin::create_work_order));
  server.route("PUT", "/api/admin/backup/target", bind(&StandinAdmin::put_backup_target));
  server.route("POST", "/api/admin/snapshot", bind(&StandinAdmin::take_snapshot));
  server.route("POST", "/api/admin/nodes/{id}/revoke", bind(&StandinAdmin::revoke));
  server.route("POST", "/standin/phones", bind(&StandinAdmin::phone_route));
  server.route("GET", "/standin/work-orders", bind(&StandinAdmin::phone_work_orders_route));
  server.route("POST", "/standin/work-orders/{id}/status",
               bind(&StandinAdmin::work_order_status_route));
}

// Only the id, the role and whether a password is set reach the world, so changes to name or email
// need no sync.
void StandinAdmin::sync_person(const StandinAdminPerson& person) {
  world_.set_person({person.person_id, person.role, person.password.has_value()});
}

StandinAdminPerson StandinAdmin::add_person(std::string name, std::string role,
                                            std::optional<std::string> email) {
  StandinAdminPerson person;
  person.person_id = standin_identifier("per_");
  person.name = std::move(name);
  person.role = std::move(role);
  person.email = std::move(email);
  person.created_at = now_ms();
  {
    std::lock_guard lock(mutex_);
    // A new person starts on the first site; create_person may replace that afterwards.
    person.site_ids = {sites_.empty() ? std::string() : sites_.front().id};
    people_.push_back(person);
  }
  // The world is updated after mutex_ has been released.
  sync_person(person);
  return person;
}

// The token returned with the node lets a test client act as this station; the device is recorded
// as already seen at pairing time.
StandinPairedStation StandinAdmin::pair_station(const std::string& person_id, std::string label) {
  StandinNode node{standin_identifier("nod_"), "", label, person_id, std::nullopt};
  std::string token = world_.issue_token(node);
  std::lock_guard lock(mutex_);
  devices_[node.node_id] = StandinDevice{node.node_id, "station", label, now_ms(), now_ms(), {}};
  return {node, token};
}

Expected<std::string> StandinAdmin::pair_phone(const std::string& code, std::string label) {
  std::string person_id;
  {
    std::lock_guard lock(mutex_);
    // An invite code pairs one phone only: it is erased here on success, and an unknown or expired
    // code fails with "invite_invalid", which phone_route sends back as the error code.
    auto invite = std::ranges::find(invites_, code, &StandinInvite::code);
    if (invite == invites_.end() || invite->expires_at < now_ms()) {
      return failure("invite_invalid");
    }
    person_id = invite->person_id;
    invites_.erase(invite);
  }
  StandinNode node{standin_identifier("nod_"), "", label, person_id, std::nullopt};
  world_.issue_token(node);
  std::lock_guard lock(mutex_);
  devices_[node.node_id] = StandinDevice{node.node_id, "phone", label, now_ms(), now_ms(), {}};
  return node.node_id;
}

std::vector<StandinAdminPerson> StandinAdmin::people() const {
  std::lock_guard lock(mutex_);
  return people_;
}

std::optional<StandinAdminPerson> StandinAdmin::person(const std::string& person_id) const {
  std::lock_guard lock(mutex_);
  auto found = std::ranges::find(people_, person_id, &StandinAdminPerson::person_id);
  if (found == people_.end()) return std::nullopt;
  return *found;
}

std::vector<StandinInvite> StandinAdmin::invites() const {
  std::lock_guard lock(mutex_);
  return invites_;
}

std::optional<StandinDevice> StandinAdmin::device(const std::string& node_id) const {
  std::lock_guard lock(mutex_);
  auto found = devices_.find(node_id);
  if (found == devices_.end()) return std::nullopt;
  return found->second;
}

StandinOrg StandinAdmin::org() const {
  std::lock_guard lock(mutex_);
  return org_;
}

std::vector<StandinSite> StandinAdmin::sites() const {
  std::lock_guard lock(mutex_);
  return sites_;
}

void StandinAdmin::set_sites(std::vector<StandinSite> sites) {
  std::lock_guard lock(mutex_);
  sites_ = std::move(sites);
}

std::vector<StandinWorkOrder> StandinAdmin::work_orders() const {
  std::lock_guard lock(mutex_);
  return work_orders_;
}

// Moving to "done" or "closed" stamps closed_at with the update time; any other status leaves an
// earlier closed_at as it was.
Status StandinAdmin::set_work_order_status(const std::string& work_order_id, std::string status) {
  std::lock_guard lock(mutex_);
  auto order = std::ranges::find(work_orders_, work_order_id, &StandinWorkOrder::work_order_id);
  if (order == work_orders_.end()) return failure("work_order_not_found");
  order->status = std::move(status);
  order->updated_at = now_ms();
  if (order->status == "done" || order->status == "closed") order->closed_at = order->updated_at;
  return {};
}

void StandinAdmin::set_addresses(std::vector<std::string> addresses) {
  std::lock_guard lock(mutex_);
  addresses_ = std::move(addresses);
}

void StandinAdmin::set_data_dir(std::filesystem::path folder) {
  std::lock_guard lock(mutex_);
  data_dir_ = std::move(folder);
}

StandinBackups StandinAdmin::backups() const {
  std::lock_guard lock(mutex_);
  return backups_;
}

std::vector<std::string> StandinAdmin::snapshot_files() const {
  std::lock_guard lock(mutex_);
  return snapshot_files_;
}

// Two gates: a failed token check returns the world's own reply unchanged, and a valid token whose
// person is not "admin" in the world's records gets 403 forbidden.
std::expected<StandinAdmin::Caller, ScriptedReply> StandinAdmin::admin_caller(
    const StandinRequest& request) const {
  auto node = world_.authorize(request);
  if (!node) return std::unexpected(node.error());
  auto person = world_.person(node->person_id);
  if (!person || person->role != "admin") {
    return std::unexpected(standin_error(403, "forbidden", "only an administrator may do this"));
  }
  return Caller{*node};
}

void StandinAdmin::adopt_world_nodes() { adopt_world_nodes(world_.nodes()); }

// Gives each world node this object has not seen a device entry of kind "station" with no
// last_seen_at, so nodes paired through the world alone appear in listings and can be revoked. It
// takes no lock itself; both callers shown hold mutex_.
void StandinAdmin::adopt_world_nodes(const std::vector<StandinNode>& world_nodes) {
  for (const auto& node : world_nodes) {
    if (devices_.contains(node.node_id)) continue;
    devices_[node.node_id] = StandinDevice{node.node_id, "station", node.label, now_ms(), {}, {}};
  }
}

ScriptedReply StandinAdmin::server_readout(const StandinRequest& request) const {
  if (auto caller = admin_caller(request); !caller) return caller.error();
  // World values are read before mutex_ is taken, so the lock covers only this object's fields.
  std::string instance_id = world_.instance_id();
  std::string version = world_.version();
  std::string fingerprint = world_.server().ca_fingerprint();
  std::lock_guard lock(mutex_);
  json::Array addresses(addresses_.begin(), addresses_.end());
  return json_reply(200, json::Object{
                             {"addresses", std::move(addresses)},
                             {"instance_id", instance_id},
                             {"fingerprint", fingerprint},
                             {"version", version},
                             {"snapshot_dir", snapshot_dir_.string()},
                             {"backups", backups_json(backups_)},
                             {"data_dir", data_dir_.string()},
                         });
}

ScriptedReply StandinAdmin::get_plant(const StandinRequest& request) const {
  if (auto caller = admin_caller(request); !caller) return caller.error();
  std::lock_guard lock(mutex_);
  return json_reply(200, plant_json(org_, sites_));
}

// All type and emptiness checks run before the lock, and the site is looked up before anything is
// assigned, so a rejected request changes nothing: an unknown site_id leaves even a valid org_name
// unapplied.
ScriptedReply StandinAdmin::patch_plant(const StandinRequest& request) {
  if (auto caller = admin_caller(request); !caller) return caller.error();
  auto body = object_body(request);
  if (!body) return body.error();
  auto org_name = text_member(*body, "org_name");
  auto site_id = text_member(*body, "site_id");
  auto site_name = text_member(*body, "site_name");
  auto timezone = text_member(*body, "timezone");
  for (const auto* member : {&org_name, &site_id, &site_name, &timezone}) {
    if (member->wrong_type) return invalid("the plant's names and time zone are strings");
  }
  const json::Value* completed = body->find("setup_completed_at");
  if (completed && !completed->is_null() && !completed->is_unsigned()) {
    return invalid("setup_completed_at is a time in milliseconds or null");
  }
  if ((org_name.value && org_name.value->empty()) || (site_name.value && site_name.value->empty())) {
    return invalid("a name must not be empty");
  }
  std::lock_guard lock(mutex_);
  StandinSite* site = nullptr;
  // site_id is required only when a site field changes; a patch of the organization name alone may
  // omit it.
  if (site_name.value || timezone.value) {
    if (!site_id.value) return invalid("site_id names the site to change");
    auto found = std::ranges::find(sites_, *site_id.value, &StandinSite::id);
    if (found == sites_.end()) return standin_error(404, "site_not_found", "no such site");
    site = &*found;
  }
  if (org_name.value) org_.name = *org_name.value;
  if (site && site_name.value) site->name = *site_name.value;
  if (site && timezone.value) site->timezone = *timezone.value;
  // A present null clears setup_completed_at, while an absent key leaves it unchanged.
  if (completed) {
    org_.setup_completed_at =
        completed->is_null() ? std::nullopt : std::optional<std::uint64_t>(completed->as_unsigned());
  }
  return json_reply(200, plant_json(org_, sites_));
}

ScriptedReply StandinAdmin::get_people(const StandinRequest& request) {
  if (auto caller = admin_caller(request); !caller) return caller.error();
  // The world's node list is copied out first; the map below keys on views into this copy, which
  // lives until the reply is built.
  auto world_nodes = world_.nodes();
  std::lock_guard lock(mutex_);
  adopt_world_nodes(world_nodes);
  // Grouped once, so that a plant of thousands of people (the benchmark's) is listed as quickly
  // as a real server lists it.
  std::map<std::string_view, std::vector<const StandinNode*>> nodes_of;
  for (const auto& node : world_nodes) nodes_of[node.person_id].push_back(&node);
  const std::vector<const StandinNode*> none;
  json::Array people;
  for (const auto& person : people_) {
    json::Array nodes;
    auto owned = nodes_of.find(person.person_id);
    for (const StandinNode* node : owned == nodes_of.end() ? none : owned->second) {
      // at() cannot miss here, because adopt_world_nodes has just given every world node a device
      // entry.
      const StandinDevice& device = devices_.at(node->node_id);
      nodes.push_back(json::Object{
          {"node_id", device.node_id},
          {"kind", device.kind},
          {"label", optional_text(device.label)},
          {"created_at", device.created_at},
          {"last_seen_at", optional_number(device.last_seen_at)},
          {"revoked_at", optional_number(device.revoked_at)},
          {"forgotten_at", nullptr},
      });
    }
    json::Array site_ids(person.site_ids.begin(), person.site_ids.end());
    people.push_back(json::Object{
        {"person_id", person.person_id},
        {"name", person.name},
        {"email", optional_text(person.email)},
        {"role", person.role},
        {"site_ids", std::move(site_ids)},
        {"created_at", person.created_at},
        {"has_password", person.password.has_value()},
        {"has_pin", person.has_pin},
        {"nodes", std::move(nodes)},
    });
  }
  return json_reply(200, json::Object{{"people", std::move(people)}});
}

ScriptedReply StandinAdmin::create_person(const StandinRequest& request) {
  if (auto caller = admin_caller(request); !caller) return caller.error();
  auto body = object_body(request);
  if (!body) return body.error();
  auto name = text_member(*body, "name");
  auto role = text_member(*body, "role");
  // site_id and email accept null, unlike name and role; a null site_id keeps the first-site
  // default set by add_person.
  auto site_id = text_member(*body, "site_id", true);
  auto email = text_member(*body, "email", true);
  if (!name.value || name.value->empty()) return invalid("a person needs a name");
  // Only operator, technician, manager and admin are accepted as roles.
  if (!role.value || !is_known_role(*role.value)) return invalid("unknown role");
  if (site_id.wrong_type || email.wrong_type) return invalid("site_id and email are strings");
  // add_person takes mutex_ itself, so the person is created first and the site is replaced under
  // a second lock.
  StandinAdminPerson person = add_person(*name.value, *role.value, email.value);
  if (site_id.value) {
    std::lock_guard lock(mutex_);
    auto stored = std::ranges::find(people_, person.person_id, &StandinAdminPerson::person_id);
    stored->site_ids = {*site_id.value};
  }
  return json_reply(200, json::Object{{"person_id", person.person_id}});
}

ScriptedReply StandinAdmin::patch_person(const StandinRequest& request) {
  if (auto caller = admin_caller(request); !caller) return caller.error();
  auto body = object_body(request);
  if (!body) return body.error();
  auto name = text_member(*body, "name");
  auto email = text_member(*body, "email");
  // Here email is not nullable, so a null email is refused rather than cleared.
  if (name.wrong_type || email.wrong_type) return invalid("name and email are strings");
  // The {id} segment arrives still percent-encoded and is decoded before the lookup.
  std::string person_id = standin_percent_decode(request.parameters.at(0));
  std::lock_guard lock(mutex_);
  auto person = std::ranges::find(people_, person_id, &StandinAdminPerson::person_id);
  if (person == people_.end()) return standin_error(404, "person_not_found", "no such person");
  if (name.value) person->name = *name.value;
  if (email.value) person->email = *email.value;
  return json_reply(200, json::Object{{"person_id", person->person_id}, {"name", person->name}});
}

ScriptedReply StandinAdmin::set_password(const StandinRequest& request) {
  if (auto caller = admin_caller(request); !caller) return caller.error();
  auto body = object_body(request);
  if (!body) return body.error();
  auto password = text_member(*body, "new_password");
  if (!password.value) return invalid("new_password is required");
  // The length is counted in bytes of the string.
  if (password.value->size() < 8) return invalid("the password needs at least 8 characters");
  std::string person_id = standin_percent_decode(request.parameters.at(0));
  StandinAdminPerson changed;
  {
    std::lock_guard lock(mutex_);
    auto person = std::ranges::find(people_, person_id, &StandinAdminPerson::person_id);
    if (person == people_.end()) return standin_error(404, "person_not_found", "no such person");
    person->password = *password.value;
    changed = *person;
  }
  // The world's record of this person now shows a password, since sync_person copies whether one
  // is set.
  sync_person(changed);
  return ScriptedReply::text(204, "", "");
}

ScriptedReply StandinAdmin::create_invite(const StandinRequest& request) {
  if (auto caller = admin_caller(request); !caller) return caller.error();
  auto body = object_body(request);
  if (!body) return body.error();
  auto person_id = text_member(*body, "person_id");
  if (!person_id.value) return invalid("person_id is required");
  const json::Value* lifetime = body->find("expires_in_s");
  // The lifetime must fit the 32-bit field it is stored in; a present null is refused as well.
  if (lifetime && (!lifetime->is_unsigned() || lifetime->as_unsigned() > 0xffffffffu)) {
    return invalid("expires_in_s is a number of seconds");
  }
  auto person = this->person(*person_id.value);
  if (!person) return standin_error(404, "person_not_found", "no such person");
  std::string code =
      world_.issue_invite({person->person_id, person->role, person->password.has_value()});
  StandinInvite invite;
  invite.code = code;
  invite.person_id = person->person_id;
  if (lifetime) invite.expires_in_s = static_cast<std::uint32_t>(lifetime->as_unsigned());
  // Without expires_in_s the invite lasts 86400 seconds: a code issued at 1000000 ms expires at
  // 1000000 + 86400000 = 87400000 ms; with expires_in_s 600 it would be 1600000 ms.
  invite.expires_at = now_ms() + std::uint64_t{invite.expires_in_s.value_or(86400)} * 1000;
  {
    std::lock_guard lock(mutex_);
    invites_.push_back(invite);
  }
  return json_reply(200, json::Object{{"code", invite.code}, {"expires_at", invite.expires_at}});
}

// Shared by the admin listing and the phone route, which reaches it without any caller check.
ScriptedReply StandinAdmin::work_orders_reply() const {
  std::lock_guard lock(mutex_);
  json::Array orders;
  for (const auto& order : work_orders_) orders.push_back(work_order_json(order));
  return json_reply(200, json::Object{{"work_orders", std::move(orders)}});
}

ScriptedReply StandinAdmin::get_work_orders(const StandinRequest& request) const {
  if (auto caller = admin_caller(request); !caller) return caller.error();
  return work_orders_reply();
}

ScriptedReply StandinAdmin::create_work_order(const StandinRequest& request) {
  if (auto caller = admin_caller(request); !caller) return caller.error();
  auto body = object_body(request);
  if (!body) return body.error();
  auto title = text_member(*body, "title");
  auto description = text_member(*body, "description", true);
  auto assignee = text_member(*body, "assignee_id", true);
  auto site_id = text_member(*body, "site_id", true);
  auto priority = text_member(*body, "priority", true);
  if (!title.value || title.value->empty()) return invalid("a work order needs a title");
  for (const auto* member : {&description, &assignee, &site_id, &priority}) {
    if (member->wrong_type) return invalid("the work order's values are strings");
  }
  // person() locks mutex_ itself, so the assignee is checked before this handler takes the lock.
  if (assignee.value && !person(*assignee.value)) {
    return standin_error(404, "person_not_found", "no such person");
  }
  std::lock_guard lock(mutex_);
  if (site_id.value && std::ranges::find(sites_, *site_id.value, &StandinSite::id) == sites_.end()) {
    return standin_error(404, "site_not_found", "no such site");
  }
  StandinWorkOrder order;
  order.work_order_id = standin_identifier("wo_");
  char number[32];
  // Numbers follow the list length: the first order is WO-0001, the twelfth WO-0012, and past 9999
  // the number grows to five digits, still well within the 32-byte buffer.
  std::snprintf(number, sizeof number, "WO-%04zu", work_orders_.size() + 1);
  order.number = number;
  order.title = *title.value;
  order.description = description.value;
  // Priority falls back to "low" and the site to the first site when the body leaves them out or
  // sends null.
  order.priority = priority.value.value_or("low");
  order.site_id = site_id.value.value_or(sites_.empty() ? std::string() : sites_.front().id);
  order.assignee_id = assignee.value;
  order.created_at = order.updated_at = now_ms();
  work_orders_.push_back(order);
  return json_reply(200, json::Object{{"work_order_id", order.work_order_id},
                                      {"number", order.number}});
}

ScriptedReply StandinAdmin::put_backup_target(const StandinRequest& request) {
  if (auto caller = admin_caller(request); !caller) return caller.error();
  auto body = object_body(request);
  if (!body) return body.error();
  const json::Value* path = body->find("path");
  // A missing path is refused; a null path clears the target and answers with the resulting backup
  // state.
  if (!path || !(path->is_null() || path->is_string())) return invalid("path is a string or null");
  std::lock_guard lock(mutex_);
  if (path->is_null()) {
    backups_.target.reset();
    return json_reply(200, backups_json(backups_));
  }
  std::filesystem::path folder = path->as_string();
  // The error_code overloads report a failed check as false instead of throwing, so a folder that
  // cannot be inspected ends in not_found or not_a_directory.
  std::error_code error;
  if (!folder.is_absolute()) {
    return standin_path_not_writable("not_absolute", "the folder must be an absolute path");
  }
  // Checked in this order: relative, inside the data folder, missing, not a folder, not writable;
  // the first that applies is the reason given, so a relative path is never looked up on disk.
  if (is_within(folder, data_dir_)) {
    return standin_path_not_writable("inside_data_dir", "copies inside " + data_dir_.string() +
                                                            " would be lost with the data");
  }
  if (!std::filesystem::exists(folder, error)) {
    return standin_path_not_writable("not_found", folder.string() + " does not exist");
  }
  if (!std::filesystem::is_directory(folder, error)) {
    return standin_path_not_writable("not_a_directory", folder.string() + " is not a folder");
  }
  // access() tests write permission for the process's real user and group ids.
  if (access(folder.c_str(), W_OK) != 0) {
    return standin_path_not_writable("not_writable", folder.string() + " is read-only");
  }
  backups_.target = folder.string();
  return json_reply(200, backups_json(backups_));
}

ScriptedReply StandinAdmin::take_snapshot(const StandinRequest& request) {
  if (auto caller = admin_caller(request); !caller) return caller.error();
  std::lock_guard lock(mutex_);
  // Each snapshot raises seq_high_ by one, so file names run snapshot-1.vxs, snapshot-2.vxs and so
  // on for this object's life.
  ++seq_high_;
  std::string file =
      (snapshot_dir_ / ("snapshot-" + std::to_string(seq_high_) + ".vxs")).string();
  snapshot_files_.push_back(file);
  std::uint64_t now = now_ms();
  backups_.last_snapshot_at = now;
  // The next snapshot is scheduled 24 hours out (86400000 ms); copy times move only when a backup
  // target is set, and then any earlier copy error is cleared.
  backups_.next_snapshot_at = now + 24ull * 3600 * 1000;
  if (backups_.target) {
    backups_.last_copy_at = now;
    backups_.last_copy_error.reset();
  }
  // The reply carries the file path, the new sequence number and the epoch fixed at construction.
  return json_reply(200, json::Object{{"file", file}, {"seq_high", seq_high_}, {"epoch", epoch_}});
}

ScriptedReply StandinAdmin::revoke(const StandinRequest& request) {
  if (auto caller = admin_caller(request); !caller) return caller.error();
  std::string node_id = standin_percent_decode(request.parameters.at(0));
  std::uint64_t revoked_at = 0;
  {
    std::lock_guard lock(mutex_);
    // The world's nodes are adopted first so that a node paired only through the world can be
    // revoked too.
    adopt_world_nodes();
    auto device = devices_.find(node_id);
    if (device == devices_.end()) return standin_error(404, "node_not_found", "no such node");
    // A repeated revoke keeps the first revoked_at and reports it again.
    if (!device->second.revoked_at) device->second.revoked_at = now_ms();
    revoked_at = *device->second.revoked_at;
  }
  // The world then refuses the node's token with "node_revoked", which is how the revocation
  // reaches later requests.
  world_.refuse_node(node_id, "node_revoked");
  return json_reply(200, json::Object{{"node_id", node_id}, {"revoked_at", revoked_at}});
}

ScriptedReply StandinAdmin::phone_route(const StandinRequest& request) {
  auto body = object_body(request);
  if (!body) return body.error();
  auto code = text_member(*body, "code");
  auto label = text_member(*body, "label", true);
  if (!code.value) return invalid("code is required");
  // A missing or null label becomes "Phone".
  auto node_id = pair_phone(*code.value, label.value.value_or("Phone"));
  if (!node_id) return standin_error(400, node_id.error(), "the invite code is unknown or used");
  return json_reply(200, json::Object{{"node_id", *node_id}});
}

// The phone routes carry no caller check; they play a phone that test code drives directly.
ScriptedReply StandinAdmin::phone_work_orders_route(const StandinRequest&) const {
  return work_orders_reply();
}

ScriptedReply StandinAdmin::work_order_status_route(const StandinRequest& request) {
  auto body = object_body(request);
  if (!body) return body.error();
  auto status = text_member(*body, "status");
  if (!status.value) return invalid("status is required");
  Status changed =
      set_work_order_status(standin_percent_decode(request.parameters.at(0)), *status.value);
  // An unknown work order comes back as 404 with the failure text of set_work_order_status as the
  // error code.
  if (!changed) return standin_error(404, changed.error(), "no such work order");
  return ScriptedReply::text(204, "", "");
}

}  // namespace vexo::testing
