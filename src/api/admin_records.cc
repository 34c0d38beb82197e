/*
 * Binds each administration record to the generic JSON reader and writes it back. Each
 * json::Schema specialization gives the record's name and one Field per key, with its member
 * pointer and whether the key is required, nullable, nullable_or_missing or defaulted. Each read_*
 * function is one json::decode<T> over a whole body, driven by that list. The serialize_*
 * functions build the same keys by hand in the same order, so a key added to a record must be
 * added both to its schema and to its writer.
 */
#include "api/admin_records.h"

#include "json/record.h"

// The schemas name every key in record order. A nullable key may be left off the end of a
// record's array form like a defaulted one; only TargetErrorBody must carry all three values.
namespace vexo::json {

// Every Backups key may be missing or null, so {} reads as a Backups with all five values absent.
template <>
struct Schema<Backups> {
  static constexpr std::string_view name = "Backups";
  static std::vector<Field<Backups>> fields() {
    // This order is also the order of a record's array form: [1700, null] fills last_snapshot_at
    // and then next_snapshot_at. Reordering these entries therefore changes what an array means.
    return {nullable_or_missing("last_snapshot_at", &Backups::last_snapshot_at),
            nullable_or_missing("next_snapshot_at", &Backups::next_snapshot_at),
            nullable_or_missing("target", &Backups::target),
            nullable_or_missing("last_copy_at", &Backups::last_copy_at),
            nullable_or_missing("last_copy_error", &Backups::last_copy_error)};
  }
};

template <>
struct Schema<ServerReadout> {
  static constexpr std::string_view name = "ServerReadout";
  static std::vector<Field<ServerReadout>> fields() {
    // addresses, instance_id and fingerprint have no default, so a reply without any one of them
    // fails to read. A missing backups object only leaves the optional empty.
    return {required("addresses", &ServerReadout::addresses),
            required("instance_id", &ServerReadout::instance_id),
            required("fingerprint", &ServerReadout::fingerprint),
            nullable_or_missing("version", &ServerReadout::version),
            nullable_or_missing("snapshot_dir", &ServerReadout::snapshot_dir),
            nullable_or_missing("backups", &ServerReadout::backups),
            nullable_or_missing("data_dir", &ServerReadout::data_dir)};
  }
};

template <>
struct Schema<InviteResponse> {
  static constexpr std::string_view name = "InviteResponse";
  static std::vector<Field<InviteResponse>> fields() {
    // expires_at is required even though its member starts at 0, so a reply without it is refused
    // rather than read as 0.
    return {required("code", &InviteResponse::code),
            required("expires_at", &InviteResponse::expires_at)};
  }
};

template <>
struct Schema<PlantOrg> {
  static constexpr std::string_view name = "PlantOrg";
  static std::vector<Field<PlantOrg>> fields() {
    return {required("id", &PlantOrg::id), required("name", &PlantOrg::name),
            nullable_or_missing("currency", &PlantOrg::currency),
            nullable_or_missing("setup_completed_at", &PlantOrg::setup_completed_at)};
  }
};

template <>
struct Schema<PlantSite> {
  static constexpr std::string_view name = "PlantSite";
  static std::vector<Field<PlantSite>> fields() {
    // A site without timezone, locale or currency reads with an empty string there.
    // serialize_plant then writes "" rather than null, because these members are not optional.
    return {required("id", &PlantSite::id),
            required("name", &PlantSite::name),
            nullable_or_missing("code", &PlantSite::code),
            defaulted("timezone", &PlantSite::timezone),
            defaulted("locale", &PlantSite::locale),
            defaulted("currency", &PlantSite::currency)};
  }
};

template <>
struct Schema<Plant> {
  static constexpr std::string_view name = "Plant";
  static std::vector<Field<Plant>> fields() {
    // Both keys are required: sites may be an empty array but may not be left out.
    return {required("org", &Plant::org), required("sites", &Plant::sites)};
  }
};

template <>
struct Schema<AdminNode> {
  static constexpr std::string_view name = "AdminNode";
  static std::vector<Field<AdminNode>> fields() {
    // created_at is defaulted, so a node sent without it reads with created_at 0. The three
    // nullable times stay absent instead.
    return {required("node_id", &AdminNode::node_id),
            required("kind", &AdminNode::kind),
            nullable_or_missing("label", &AdminNode::label),
            defaulted("created_at", &AdminNode::created_at),
            nullable_or_missing("last_seen_at", &AdminNode::last_seen_at),
            nullable_or_missing("revoked_at", &AdminNode::revoked_at),
            nullable_or_missing("forgotten_at", &AdminNode::forgotten_at)};
  }
};

template <>
struct Schema<AdminPerson> {
  static constexpr std::string_view name = "AdminPerson";
  static std::vector<Field<AdminPerson>> fields() {
    // Only person_id and name are required. {"person_id": "p1", "name": "A"} reads with no site
    // ids, no nodes, created_at 0, and has_password and has_pin false.
    return {required("person_id", &AdminPerson::person_id),
            required("name", &AdminPerson::name),
            nullable_or_missing("email", &AdminPerson::email),
            nullable_or_missing("role", &AdminPerson::role),
            defaulted("site_ids", &AdminPerson::site_ids),
            defaulted("created_at", &AdminPerson::created_at),
            defaulted("has_password", &AdminPerson::has_password),
            defaulted("has_pin", &AdminPerson::has_pin),
            defaulted("nodes", &AdminPerson::nodes)};
  }
};

template <>
struct Schema<PeopleResponse> {
  static constexpr std::string_view name = "PeopleResponse";
  static std::vector<Field<PeopleResponse>> fields() {
    // A missing people key fails the read, while an empty list reads as a PeopleResponse with no
    // one in it.
    return {required("people", &PeopleResponse::people)};
  }
};

template <>
struct Schema<WorkOrder> {
  static constexpr std::string_view name = "WorkOrder";
  static std::vector<Field<WorkOrder>> fields() {
    // Unlike AdminNode's, the three times here are nullable_or_missing. An order without
    // created_at keeps it absent, and serialize_work_order writes it back as null, not 0.
    return {required("work_order_id", &WorkOrder::work_order_id),
            nullable_or_missing("number", &WorkOrder::number),
            defaulted("title", &WorkOrder::title),
            nullable_or_missing("description", &WorkOrder::description),
            defaulted("status", &WorkOrder::status),
            defaulted("priority", &WorkOrder::priority),
            defaulted("type", &WorkOrder::type),
            defaulted("site_id", &WorkOrder::site_id),
            nullable_or_missing("assignee_id", &WorkOrder::assignee_id),
            nullable_or_missing("created_at", &WorkOrder::created_at),
            nullable_or_missing("updated_at", &WorkOrder::updated_at),
            nullable_or_missing("closed_at", &WorkOrder::closed_at)};
  }
};

template <>
struct Schema<WorkOrdersResponse> {
  static constexpr std::string_view name = "WorkOrdersResponse";
  static std::vector<Field<WorkOrdersResponse>> fields() {
    return {required("work_orders", &WorkOrdersResponse::work_orders)};
  }
};

template <>
struct Schema<CreatedWorkOrder> {
  static constexpr std::string_view name = "CreatedWorkOrder";
  static std::vector<Field<CreatedWorkOrder>> fields() {
    return {required("work_order_id", &CreatedWorkOrder::work_order_id),
            nullable_or_missing("number", &CreatedWorkOrder::number)};
  }
};

template <>
struct Schema<CreatedPerson> {
  static constexpr std::string_view name = "CreatedPerson";
  static std::vector<Field<CreatedPerson>> fields() {
    return {required("person_id", &CreatedPerson::person_id)};
  }
};

template <>
struct Schema<Snapshot> {
  static constexpr std::string_view name = "Snapshot";
  static std::vector<Field<Snapshot>> fields() {
    // file must be present. seq_high and epoch read as 0 and the empty string when the server
    // leaves them out.
    return {required("file", &Snapshot::file), defaulted("seq_high", &Snapshot::seq_high),
            defaulted("epoch", &Snapshot::epoch)};
  }
};

template <>
struct Schema<TargetErrorBody> {
  static constexpr std::string_view name = "TargetErrorBody";
  static std::vector<Field<TargetErrorBody>> fields() {
    // nullable, unlike nullable_or_missing, needs the key present: {"error": null, "reason": null,
    // "detail": null} reads, but {} does not.
    return {nullable("error", &TargetErrorBody::error),
            nullable("reason", &TargetErrorBody::reason),
            nullable("detail", &TargetErrorBody::detail)};
  }
};

template <>
struct Schema<Revoked> {
  static constexpr std::string_view name = "Revoked";
  static std::vector<Field<Revoked>> fields() {
    // Both keys are required, so a revocation reply without a time fails to read rather than
    // giving revoked_at 0.
    return {required("node_id", &Revoked::node_id), required("revoked_at", &Revoked::revoked_at)};
  }
};

}  // namespace vexo::json

namespace vexo {

namespace {

// Each string becomes one array element in the vector's order; an empty vector gives [].
json::Value text_list(const std::vector<std::string>& texts) {
  return json::Array(texts.begin(), texts.end());
}

json::Value serialize_node(const AdminNode& node) {
  // All seven keys are written every time. Absent optionals go out as null through nullable_value,
  // and created_at goes out as its number, 0 included.
  return json::Object{
      {"node_id", node.node_id},
      {"kind", node.kind},
      {"label", json::nullable_value(node.label)},
      {"created_at", node.created_at},
      {"last_seen_at", json::nullable_value(node.last_seen_at)},
      {"revoked_at", json::nullable_value(node.revoked_at)},
      {"forgotten_at", json::nullable_value(node.forgotten_at)},
  };
}

json::Value serialize_person(const AdminPerson& person) {
  json::Array nodes;
  // Nodes keep the order they have in person.nodes, and each is written by serialize_node.
  for (const auto& node : person.nodes) nodes.push_back(serialize_node(node));
  return json::Object{
      {"person_id", person.person_id},
      {"name", person.name},
      {"email", json::nullable_value(person.email)},
      {"role", json::nullable_value(person.role)},
      {"site_ids", text_list(person.site_ids)},
      {"created_at", person.created_at},
      {"has_password", person.has_password},
      {"has_pin", person.has_pin},
      {"nodes", std::move(nodes)},
  };
}

}  // namespace

// Each reader is one json::decode call, so the checks on keys, kinds and nesting come from the
// matching Schema specialization above, not from code here.
json::Result<ServerReadout> read_server_readout(std::string_view text) {
  return json::decode<ServerReadout>(text);
}
json::Result<Backups> read_backups(std::string_view text) { return json::decode<Backups>(text); }
json::Result<InviteResponse> read_invite_response(std::string_view text) {
  return json::decode<InviteResponse>(text);
}
json::Result<Plant> read_plant(std::string_view text) { return json::decode<Plant>(text); }
json::Result<PeopleResponse> read_people_response(std::string_view text) {
  return json::decode<PeopleResponse>(text);
}
json::Result<WorkOrdersResponse> read_work_orders_response(std::string_view text) {
  return json::decode<WorkOrdersResponse>(text);
}
json::Result<CreatedWorkOrder> read_created_work_order(std::string_view text) {
  return json::decode<CreatedWorkOrder>(text);
}
json::Result<CreatedPerson> read_created_person(std::string_view text) {
  return json::decode<CreatedPerson>(text);
}
json::Result<Snapshot> read_snapshot(std::string_view text) { return json::decode<Snapshot>(text); }
json::Result<TargetErrorBody> read_target_error_body(std::string_view text) {
  return json::decode<TargetErrorBody>(text);
}
json::Result<Revoked> read_revoked(std::string_view text) { return json::decode<Revoked>(text); }

json::Value serialize_backups(const Backups& backups) {
  return json::Object{
      {"last_snapshot_at", json::nullable_value(backups.last_snapshot_at)},
      {"next_snapshot_at", json::nullable_value(backups.next_snapshot_at)},
      {"target", json::nullable_value(backups.target)},
      {"last_copy_at", json::nullable_value(backups.last_copy_at)},
      {"last_copy_error", json::nullable_value(backups.last_copy_error)},
  };
}

json::Value serialize_server_readout(const ServerReadout& readout) {
  // backups is a nested record, not a plain value. It is written through serialize_backups when
  // present, and as json::Value() otherwise, which stands for null like the other absent keys.
  return json::Object{
      {"addresses", text_list(readout.addresses)},
      {"instance_id", readout.instance_id},
      {"fingerprint", readout.fingerprint},
      {"version", json::nullable_value(readout.version)},
      {"snapshot_dir", json::nullable_value(readout.snapshot_dir)},
      {"backups", readout.backups ? serialize_backups(*readout.backups) : json::Value()},
      {"data_dir", json::nullable_value(readout.data_dir)},
  };
}

json::Value serialize_invite_response(const InviteResponse& invite) {
  return json::Object{{"code", invite.code}, {"expires_at", invite.expires_at}};
}

json::Value serialize_plant(const Plant& plant) {
  json::Array sites;
  for (const auto& site : plant.sites) {
    // Sites are written in the order of plant.sites. code is null when absent, and the three
    // defaulted strings are written as they are, even when empty.
    sites.push_back(json::Object{
        {"id", site.id},
        {"name", site.name},
        {"code", json::nullable_value(site.code)},
        {"timezone", site.timezone},
        {"locale", site.locale},
        {"currency", site.currency},
    });
  }
  // The org is written inline rather than through a helper, so these four keys must be kept in
  // step with Schema<PlantOrg> by hand.
  return json::Object{
      {"org", json::Object{{"id", plant.org.id},
                           {"name", plant.org.name},
                           {"currency", json::nullable_value(plant.org.currency)},
                           {"setup_completed_at",
                            json::nullable_value(plant.org.setup_completed_at)}}},
      {"sites", std::move(sites)},
  };
}

// Writes a bare array of people, not the {"people": […]} object that read_people_response reads;
// the caller gets the list alone.
json::Value serialize_people(const std::vector<AdminPerson>& people) {
  json::Array list;
  for (const auto& person : people) list.push_back(serialize_person(person));
  return list;
}

json::Value serialize_work_order(const WorkOrder& order) {
  return json::Object{
      {"work_order_id", order.work_order_id},
      {"number", json::nullable_value(order.number)},
      {"title", order.title},
      {"description", json::nullable_value(order.description)},
      {"status", order.status},
      {"priority", order.priority},
      {"type", order.type},
      {"site_id", order.site_id},
      {"assignee_id", json::nullable_value(order.assignee_id)},
      {"created_at", json::nullable_value(order.created_at)},
      {"updated_at", json::nullable_value(order.updated_at)},
      {"closed_at", json::nullable_value(order.closed_at)},
  };
}

// Like serialize_people, this writes only the array, in the vector's order, without the
// work_orders key.
json::Value serialize_work_orders(const std::vector<WorkOrder>& orders) {
  json::Array list;
  for (const auto& order : orders) list.push_back(serialize_work_order(order));
  return list;
}

json::Value serialize_created_work_order(const CreatedWorkOrder& created) {
  return json::Object{{"work_order_id", created.work_order_id},
                      {"number", json::nullable_value(created.number)}};
}

// seq_high and epoch are written even at their defaults, 0 and the empty string.
json::Value serialize_snapshot(const Snapshot& snapshot) {
  return json::Object{
      {"file", snapshot.file}, {"seq_high", snapshot.seq_high}, {"epoch", snapshot.epoch}};
}

json::Value serialize_revoked(const Revoked& revoked) {
  return json::Object{{"node_id", revoked.node_id}, {"revoked_at", revoked.revoked_at}};
}

std::expected<Plant, ApiError> send_plant_request(const ServerConnection& connection,
                                                  const HttpRequest& request) {
  // A failed send comes back as its ApiError unchanged. Any reply that send_api_request returns
  // goes to read_api_record with read_plant, whatever method the caller chose.
  auto response = send_api_request(connection, request);
  if (!response) return std::unexpected(std::move(response.error()));
  return read_api_record<Plant>(*response, read_plant);
}

std::expected<PeopleResponse, ApiError> fetch_people(const ServerConnection& connection) {
  auto response = send_api_request(connection, ApiRequest::get("/api/admin/people"));
  if (!response) return std::unexpected(std::move(response.error()));
  return read_api_record<PeopleResponse>(*response, read_people_response);
}

// No request is sent here: the caller already has the body and has checked the status, and this
// only reads it with read_work_orders_response.
json::Result<WorkOrdersResponse> parse_work_orders(std::string_view body) {
  return read_work_orders_response(body);
}

}  // namespace vexo
