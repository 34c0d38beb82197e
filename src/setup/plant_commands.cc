/*
 * Builds a PlantPatch in three commands and sends each one as a single PATCH of /api/admin/plant
 * through send_plant_patch, which opens a paired connection and serializes the Plant from the
 * answer. plant_patch_json writes only the fields that are set. plant_patch_body adds a JSON
 * Content-Type only when the request has none, whatever its letter case.
 */
#include "setup/plant_commands.h"

#include <algorithm>
#include <cctype>

#include "api/admin_calls.h"
#include "api/admin_records.h"
#include "api/server_connection.h"
#include "state/records.h"

namespace vexo {

namespace {

// Compares letter by letter without regard to case. ranges::equal also needs equal lengths, so
// "content-type" matches but "Content-Types" does not.
bool names_content_type(const HttpHeader& header) {
  return std::ranges::equal(header.name, std::string_view("Content-Type"), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

Expected<json::Value> send_plant_patch(App& app, const PlantPatch& patch) {
  auto connection = server_connection(app, PairingRequirement::required);
  if (!connection) return failure(connection.error());
  // The request starts with no headers and no body; plant_patch_body fills in both.
  HttpRequest request{HttpMethod::patch, api_url(connection->base_url, "/api/admin/plant"), {}, {}};
  plant_patch_body(request, patch);
  auto plant = send_plant_request(*connection, request);
  if (!plant) return command_failure(app, plant.error());
  return serialize_plant(*plant);
}

}  // namespace

std::string plant_patch_json(const PlantPatch& patch) {
  json::Object body;
  if (patch.org_name) body.emplace_back("org_name", *patch.org_name);
  if (patch.site_id) body.emplace_back("site_id", *patch.site_id);
  if (patch.site_name) body.emplace_back("site_name", *patch.site_name);
  if (patch.timezone) body.emplace_back("timezone", *patch.timezone);
  // Outer empty: the key is left out. Holding an empty inner value: "setup_completed_at":null.
  // Holding 5: "setup_completed_at":5.
  if (patch.setup_completed_at) {
    const auto& completed = *patch.setup_completed_at;
    body.emplace_back("setup_completed_at", completed ? json::Value(*completed) : json::Value());
  }
  return json::write_compact(body);
}

void plant_patch_body(HttpRequest& request, const PlantPatch& patch) {
  if (std::ranges::none_of(request.headers, names_content_type)) {
    request.headers.push_back({"Content-Type", "application/json", false});
  }
  request.body = plant_patch_json(patch);
}

Expected<json::Value> save_plant(App& app, std::optional<std::string> org_name,
                                 std::optional<std::string> site_id,
                                 std::optional<std::string> site_name,
                                 std::optional<std::string> timezone) {
  PlantPatch patch;
  patch.org_name = std::move(org_name);
  patch.site_id = std::move(site_id);
  patch.site_name = std::move(site_name);
  patch.timezone = std::move(timezone);
  // setup_completed_at stays empty, so it is left out. A call with every argument empty sends {}.
  return send_plant_patch(app, patch);
}

Expected<json::Value> finish_setup(App& app) {
  PlantPatch patch;
  // Read before the connection is taken: the time sent is when the user pressed "Finish".
  patch.setup_completed_at = std::optional<std::uint64_t>(now_unix_ms());
  return send_plant_patch(app, patch);
}

Expected<json::Value> reopen_setup(App& app) {
  PlantPatch patch;
  // An engaged outer optional holding an empty inner one, which is written as null.
  patch.setup_completed_at = std::optional<std::uint64_t>();
  return send_plant_patch(app, patch);
}

}  // namespace vexo
