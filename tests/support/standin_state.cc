// The stand-in's worlds as JSON, so that vexo-standin --data keeps them between its starts. Every
// field is written; reading wants every field with its type (absent optional values are null), and
// a state that does not read whole changes nothing.

#include <optional>
#include <string>

#include "support/standin_admin.h"
#include "support/standin_json.h"
#include "support/standin_world.h"

namespace vexo::testing {
namespace {

using namespace standin_json;

// Reads the members of one object; the first problem is kept and the reads after it give defaults.
class Reader {
 public:
  // Every Reader made during one restore shares the caller's `problem`, so a fault found deep
  // inside a list fails the whole restore. A value that is not an object is reported at once.
  // Later member reads of it report "missing", but only the first problem is kept, so those are
  // hidden.
  Reader(const json::Value& value, std::string where, std::optional<std::string>& problem)
      : value_(value), where_(std::move(where)), problem_(problem) {
    if (!value.is_object()) fail("is not an object");
  }

  // A key absent from the object is a problem even for the optional readers below: optional means
  // the member may be null, never that it may be left out. Keys that are never asked for are not
  // checked, so an extra member does not fail a read.
  const json::Value* member(std::string_view key) {
    const json::Value* found = value_.is_object() ? value_.find(key) : nullptr;
    if (!found) fail(std::string(key) + " is missing");
    return found;
  }
  // On a missing or wrongly typed member it records the problem and returns an empty text. The
  // caller goes on building its value and decides at the end by looking at `problem`.
  std::string text(std::string_view key) {
    const json::Value* found = member(key);
    if (found && found->is_string()) return found->as_string();
    if (found) fail(std::string(key) + " is not a text");
    return {};
  }
  // Only unsigned JSON numbers pass. A negative or fractional number, or a number written as text
  // such as "5", fails with "is not a whole number" and reads as 0.
  std::uint64_t number(std::string_view key) {
    const json::Value* found = member(key);
    if (found && found->is_unsigned()) return found->as_unsigned();
    if (found) fail(std::string(key) + " is not a whole number");
    return 0;
  }
  bool flag(std::string_view key) {
    const json::Value* found = member(key);
    if (found && found->is_bool()) return found->as_bool();
    if (found) fail(std::string(key) + " is not true or false");
    return false;
  }
  // A null member gives nullopt without any problem. Any other value goes through text(), which
  // looks the key up again and reports a wrong type with the same message as a required member
  // would.
  std::optional<std::string> optional_text(std::string_view key) {
    const json::Value* found = member(key);
    if (!found || found->is_null()) return std::nullopt;
    return text(key);
  }
  std::optional<std::uint64_t> optional_number(std::string_view key) {
    const json::Value* found = member(key);
    if (!found || found->is_null()) return std::nullopt;
    return number(key);
  }
  // The static empty array lets a failed lookup still be looped over by reference, so the loops in
  // restore simply add nothing.
  const json::Array& array(std::string_view key) {
    static const json::Array empty;
    const json::Value* found = member(key);
    if (found && found->is_array()) return found->as_array();
    if (found) fail(std::string(key) + " is not a list");
    return empty;
  }
  // Elements that are not texts are reported and skipped, so the list holds only the texts that
  // were there. With a problem recorded, the caller discards it anyway.
  std::vector<std::string> texts(std::string_view key) {
    std::vector<std::string> all;
    for (const auto& each : array(key)) {
      if (each.is_string()) all.push_back(each.as_string());
      else fail(std::string(key) + " holds something other than texts");
    }
    return all;
  }
  // A missing object yields a Reader over a shared empty object, whose reads then fail as missing.
  // The problem kept is still "<key> is missing" at this level, because it came first. The path
  // grows by ".key", e.g. "admin.org".
  Reader object(std::string_view key) {
    const json::Value* found = member(key);
    static const json::Value nothing = json::Object{};
    return Reader(found ? *found : nothing, where_ + "." + std::string(key), problem_);
  }
  // Elements get "[]" but no index, so a fault in any node reads "world.nodes[]: ...", whichever
  // node it was.
  Reader element(const json::Value& value, std::string_view key) {
    return Reader(value, where_ + "." + std::string(key) + "[]", problem_);
  }

 private:
  // Only the first failure is kept, prefixed with where it was found, e.g. "world: seq_high is not
  // a whole number".
  void fail(const std::string& text) {
    if (!problem_) problem_ = where_ + ": " + text;
  }

  // Held by reference: a Reader must not outlive the JSON value or the problem slot it was made
  // over.
  const json::Value& value_;
  std::string where_;
  std::optional<std::string>& problem_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The default world.

json::Value StandinWorld::state() const {
  // The lock covers the whole read, so the arrays describe one moment of the world. The std::map
  // members are walked in key order, so two worlds with the same content write the same JSON,
  // which the round-trip test compares.
  std::lock_guard lock(mutex_);
  json::Array people, nodes, tokens, invites;
  for (const auto& [id, person] : people_) {
    people.push_back(json::Object{{"person_id", person.person_id}, {"role", person.role},
                                  {"has_password", person.has_password}});
  }
  for (const auto& [id, node] : nodes_) {
    // A node without a refusal writes null rather than leaving the key out, since restore wants
    // the key present.
    nodes.push_back(json::Object{{"node_id", node.node_id},
                                 {"public_key", node.public_key},
                                 {"label", node.label},
                                 {"person_id", node.person_id},
                                 {"refusal", optional_text(node.refusal)}});
  }
  for (const auto& [token, node_id] : tokens_) tokens.push_back(json::Object{{"token", token}, {"node_id", node_id}});
  for (const auto& [code, person] : invites_) {
    invites.push_back(json::Object{{"code", code}, {"person_id", person.person_id}, {"role", person.role},
                                   {"has_password", person.has_password}});
  }
  // Every member is written, even an empty list, because restore treats any absent key as damage.
  return json::Object{{"version", version_},      {"instance_id", instance_id_}, {"seq_high", seq_high_},
                      {"people", std::move(people)}, {"nodes", std::move(nodes)},   {"tokens", std::move(tokens)},
                      {"invites", std::move(invites)}};
}

// A person, node, token or invite that appears twice keeps the last one read, since each is stored
// into a map by its key.
Status StandinWorld::restore(const json::Value& state) {
  std::optional<std::string> problem;
  Reader top(state, "world", problem);
  std::string version = top.text("version");
  std::string instance_id = top.text("instance_id");
  std::uint64_t seq_high = top.number("seq_high");
  std::map<std::string, StandinPerson> people, invites;
  std::map<std::string, StandinNode> nodes;
  std::map<std::string, std::string> tokens;
  for (const auto& each : top.array("people")) {
    Reader person = top.element(each, "people");
    // The aggregate follows StandinPerson's member order: id, role, has_password, the same order
    // issue_token uses.
    StandinPerson read{person.text("person_id"), person.text("role"), person.flag("has_password")};
    people[read.person_id] = read;
  }
  for (const auto& each : top.array("nodes")) {
    Reader node = top.element(each, "nodes");
    StandinNode read{node.text("node_id"), node.text("public_key"), node.text("label"), node.text("person_id"),
                     node.optional_text("refusal")};
    nodes[read.node_id] = read;
  }
  for (const auto& each : top.array("tokens")) {
    Reader token = top.element(each, "tokens");
    std::string text = token.text("token");
    tokens[text] = token.text("node_id");
  }
  for (const auto& each : top.array("invites")) {
    Reader invite = top.element(each, "invites");
    std::string code = invite.text("code");
    // Invites get no cross-check: pair() writes the invite's person into people_ when the code is
    // used.
    invites[code] = {invite.text("person_id"), invite.text("role"), invite.flag("has_password")};
  }
  // Every token must name a node and every node a person, or the routes would fail on them later.
  for (const auto& [token, node_id] : tokens) {
    // `&& !problem` keeps an earlier reading fault as the one reported. Example: a token for
    // "nod_X" with no such node gives "world: a token names the unknown node nod_X".
    if (!nodes.contains(node_id) && !problem) problem = "world: a token names the unknown node " + node_id;
  }
  for (const auto& [id, node] : nodes) {
    if (!people.contains(node.person_id) && !problem) problem = "world: node " + id + " names an unknown person";
  }
  if (problem) return failure(*problem);

  // The lock is taken only for the commit, since reading and checking touch nothing of the world.
  // All seven members are replaced under one lock, so no caller sees part of the old world mixed
  // with part of the new one.
  std::lock_guard lock(mutex_);
  version_ = std::move(version);
  instance_id_ = std::move(instance_id);
  seq_high_ = seq_high;
  people_ = std::move(people);
  nodes_ = std::move(nodes);
  tokens_ = std::move(tokens);
  invites_ = std::move(invites);
  return {};
}

// ---------------------------------------------------------------------------------------------
// The administration world.

json::Value StandinAdmin::state() const {
  // people_ and invites_ are written in their stored order, and devices_ in node-id order, so the
  // same content always yields the same JSON.
  std::lock_guard lock(mutex_);
  json::Array people, devices, invites, work_orders;
  for (const auto& person : people_) {
    people.push_back(json::Object{{"person_id", person.person_id},
                                  {"name", person.name},
                                  {"email", optional_text(person.email)},
                                  {"role", person.role},
                                  {"site_ids", json::Array(person.site_ids.begin(), person.site_ids.end())},
                                  {"created_at", person.created_at},
                                  {"password", optional_text(person.password)},
                                  {"has_pin", person.has_pin}});
  }
  for (const auto& [id, device] : devices_) {
    devices.push_back(json::Object{{"node_id", device.node_id},
                                   {"kind", device.kind},
                                   {"label", optional_text(device.label)},
                                   {"created_at", device.created_at},
                                   {"last_seen_at", optional_number(device.last_seen_at)},
                                   {"revoked_at", optional_number(device.revoked_at)}});
  }
  for (const auto& invite : invites_) {
    invites.push_back(json::Object{
        {"code", invite.code},
        {"person_id", invite.person_id},
        {"expires_at", invite.expires_at},
        {"expires_in_s", invite.expires_in_s ? json::Value(std::uint64_t{*invite.expires_in_s}) : json::Value()}});
  }
  for (const auto& order : work_orders_) work_orders.push_back(work_order_json(order));
  // The plant's "org" and "sites" come first, as GET /api/admin/plant writes them.
  json::Value state = plant_json(org_, sites_);
  // This relies on plant_json returning an object. The remaining members are appended after "org"
  // and "sites" in a fixed order, which restore does not depend on but state comparisons do.
  json::Object& members = state.as_object();
  members.emplace_back("people", std::move(people));
  members.emplace_back("devices", std::move(devices));
  members.emplace_back("invites", std::move(invites));
  members.emplace_back("work_orders", std::move(work_orders));
  members.emplace_back("backups", backups_json(backups_));
  members.emplace_back("snapshot_files", json::Array(snapshot_files_.begin(), snapshot_files_.end()));
  members.emplace_back("seq_high", seq_high_);
  members.emplace_back("epoch", epoch_);
  return state;
}

// As with the world, every read goes into locals and the members are replaced only at the end.
// Here only the shape and types are checked; no cross-check between people, devices, invites and
// work orders is made.
Status StandinAdmin::restore(const json::Value& state) {
  std::optional<std::string> problem;
  Reader top(state, "admin", problem);
  // org and backups are single objects read through object(), so a missing org reports "admin: org
  // is missing".
  Reader org_reader = top.object("org");
  StandinOrg org{org_reader.text("id"), org_reader.text("name"), org_reader.optional_text("currency"),
                 org_reader.optional_number("setup_completed_at")};
  std::vector<StandinSite> sites;
  for (const auto& each : top.array("sites")) {
    Reader site = top.element(each, "sites");
    sites.push_back({site.text("id"), site.text("name"), site.optional_text("code"), site.text("timezone"),
                     site.text("locale"), site.text("currency")});
  }
  std::vector<StandinAdminPerson> people;
  for (const auto& each : top.array("people")) {
    Reader person = top.element(each, "people");
    StandinAdminPerson read;
    read.person_id = person.text("person_id");
    read.name = person.text("name");
    read.email = person.optional_text("email");
    read.role = person.text("role");
    read.site_ids = person.texts("site_ids");
    read.created_at = person.number("created_at");
    read.password = person.optional_text("password");
    read.has_pin = person.flag("has_pin");
    people.push_back(std::move(read));
  }
  std::map<std::string, StandinDevice> devices;
  for (const auto& each : top.array("devices")) {
    Reader device = top.element(each, "devices");
    StandinDevice read{device.text("node_id"),         device.text("kind"),
                       device.optional_text("label"),  device.number("created_at"),
                       device.optional_number("last_seen_at"), device.optional_number("revoked_at")};
    devices[read.node_id] = read;
  }
  std::vector<StandinInvite> invites;
  for (const auto& each : top.array("invites")) {
    Reader invite = top.element(each, "invites");
    StandinInvite read{invite.text("code"), invite.text("person_id"), invite.number("expires_at"), std::nullopt};
    // A null expires_in_s leaves the field nullopt; a number is stored as a 32-bit count.
    if (auto seconds = invite.optional_number("expires_in_s")) read.expires_in_s = static_cast<std::uint32_t>(*seconds);
    invites.push_back(std::move(read));
  }
  std::vector<StandinWorkOrder> work_orders;
  for (const auto& each : top.array("work_orders")) {
    Reader order = top.element(each, "work_orders");
    StandinWorkOrder read;
    read.work_order_id = order.text("work_order_id");
    read.number = order.text("number");
    read.title = order.text("title");
    read.description = order.optional_text("description");
    read.status = order.text("status");
    read.priority = order.text("priority");
    read.type = order.text("type");
    read.site_id = order.text("site_id");
    read.assignee_id = order.optional_text("assignee_id");
    read.created_at = order.number("created_at");
    read.updated_at = order.number("updated_at");
    read.closed_at = order.optional_number("closed_at");
    work_orders.push_back(std::move(read));
  }
  Reader backups_reader = top.object("backups");
  StandinBackups backups{backups_reader.optional_number("last_snapshot_at"),
                         backups_reader.optional_number("next_snapshot_at"), backups_reader.optional_text("target"),
                         backups_reader.optional_number("last_copy_at"),
                         backups_reader.optional_text("last_copy_error")};
  std::vector<std::string> snapshot_files = top.texts("snapshot_files");
  std::uint64_t seq_high = top.number("seq_high");
  std::string epoch = top.text("epoch");
  // Every member has been read before this check, so the reported problem is the first in reading
  // order, not merely the first one looked for.
  if (problem) return failure(*problem);

  std::lock_guard lock(mutex_);
  org_ = std::move(org);
  sites_ = std::move(sites);
  people_ = std::move(people);
  devices_ = std::move(devices);
  invites_ = std::move(invites);
  work_orders_ = std::move(work_orders);
  backups_ = std::move(backups);
  snapshot_files_ = std::move(snapshot_files);
  seq_high_ = seq_high;
  epoch_ = std::move(epoch);
  return {};
}

}  // namespace vexo::testing
