/*
 * Gathers the facts the setup checklist reads into one JSON object. setup_facts copies the data
 * folder and the pairing state out of the shared state under short locks, loads setup_task_id from
 * settings.json and takes the cached OS-trust answer before any request. When paired,
 * fetch_paired_facts reads session, people, plant, work orders and server readout one after
 * another and stops at the first failure, which is handed to command_failure; when not paired,
 * those five keys are null. Keys are added in a fixed order, ending with setup_task_id and
 * trusted_in_os.
 */
#include "setup/setup_facts.h"

#include <filesystem>
#include <optional>

#include "api/admin_calls.h"
#include "api/admin_records.h"
#include "api/server_connection.h"
#include "state/shared.h"
#include "state/stored_files.h"
#include "trust/trust.h"

namespace vexo {

namespace {

// Holds the five successful reads until all have arrived, so a failure part-way returns no partial
// facts.
struct PairedFacts {
  SessionInfo session;
  PeopleResponse people;
  Plant plant;
  WorkOrdersResponse work_orders;
  ServerReadout server;
};

json::Value serialize_session_info(const SessionInfo& session) {
  return json::Object{
      {"person_id", session.person_id},
      {"role", session.role},
      {"node_id", session.node_id},
      {"has_password", session.has_password},
  };
}

// A transport or status failure passes straight up; otherwise the body is decoded with
// parse_work_orders, which fails when a field such as work_order_id is missing.
std::expected<WorkOrdersResponse, ApiError> fetch_work_orders(const ServerConnection& connection) {
  auto response = send_api_request(connection, ApiRequest::get("/api/admin/work-orders"));
  if (!response) return std::unexpected(std::move(response.error()));
  return read_api_record<WorkOrdersResponse>(*response, parse_work_orders);
}

// The five reads, in order; the first failure ends them.
std::expected<PairedFacts, ApiError> fetch_paired_facts(const ServerConnection& connection) {
  PairedFacts facts;
  auto session = fetch_session(connection);
  if (!session) return std::unexpected(std::move(session.error()));
  facts.session = std::move(*session);

  auto people = fetch_people(connection);
  if (!people) return std::unexpected(std::move(people.error()));
  facts.people = std::move(*people);

  HttpRequest plant_request{HttpMethod::get, api_url(connection.base_url, "/api/admin/plant"), {}, {}};
  auto plant = send_plant_request(connection, plant_request);
  if (!plant) return std::unexpected(std::move(plant.error()));
  facts.plant = std::move(*plant);

  auto work_orders = fetch_work_orders(connection);
  if (!work_orders) return std::unexpected(std::move(work_orders.error()));
  facts.work_orders = std::move(*work_orders);

  auto server = fetch_server_readout(connection);
  if (!server) return std::unexpected(std::move(server.error()));
  facts.server = std::move(*server);
  return facts;
}

}  // namespace

Expected<json::Value> setup_facts(App& app) { return setup_facts(app, default_trust_server()); }

Expected<json::Value> setup_facts(App& app, TrustServer& trust_server) {
  // Copied under a short lock so settings.json is read without holding the shared state.
  std::optional<std::filesystem::path> folder;
  {
    auto shared = lock_shared(app);
    folder = shared->data_dir;
  }
  std::optional<std::string> setup_task_id;
  if (folder) setup_task_id = load_settings(*folder).setup_task_id;

  OsTrust trusted = cached_os_trust(app, trust_server);

  bool paired = false;
  {
    auto shared = lock_shared(app);
    // Paired only when there is a pinned client, a station and a token on it; a dropped token
    // alone is enough to count as unpaired.
    paired = shared->pinned_client && shared->station && shared->station->token;
  }

  json::Object facts{{"paired", paired}};
  if (!paired) {
    for (const char* key : {"session", "people", "plant", "work_orders", "server"}) {
      facts.emplace_back(key, nullptr);
    }
  } else {
    // The state may have changed since the test above (a forget, a session loss).
    auto connection = server_connection(app, PairingRequirement::required);
    if (!connection) return failure(connection.error());
    auto read = fetch_paired_facts(*connection);
    // A connection failure is returned as it is, while a failed read goes through command_failure,
    // which in the tests is where a 401 or 403 loses the session.
    if (!read) return command_failure(app, read.error());
    facts.emplace_back("session", serialize_session_info(read->session));
    facts.emplace_back("people", serialize_people(read->people.people));
    facts.emplace_back("plant", serialize_plant(read->plant));
    facts.emplace_back("work_orders", serialize_work_orders(read->work_orders.work_orders));
    facts.emplace_back("server", serialize_server_readout(read->server));
  }
  facts.emplace_back("setup_task_id", setup_task_id ? json::Value(*setup_task_id) : json::Value());
  write_trusted_in_os(facts, trusted);
  return json::Value(std::move(facts));
}

}  // namespace vexo
