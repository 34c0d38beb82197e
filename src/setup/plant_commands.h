#pragma once
// The commands that change the plant on the server: naming the organisation and a site, and
// marking the setup finished or not. Each sends one PATCH of /api/admin/plant and gives the Plant
// the server then describes.

#include <cstdint>
#include <optional>
#include <string>

#include "base/status.h"
#include "client/http_client.h"
#include "json/json.h"

namespace vexo {

class App;

// The body of PATCH /api/admin/plant. A string the patch does not hold is left out of the body.
struct PlantPatch {
  std::optional<std::string> org_name;
  std::optional<std::string> site_id;
  std::optional<std::string> site_name;
  std::optional<std::string> timezone;
  // Three states: left out (outer empty), cleared (inner empty, written as null), or set.
  std::optional<std::optional<std::uint64_t>> setup_completed_at;
};

// The patch as compact JSON, keys in the order above.
std::string plant_patch_json(const PlantPatch& patch);
// Sets the patch as the request's body, with `Content-Type` "application/json" unless the
// request already names one.
void plant_patch_body(HttpRequest& request, const PlantPatch& patch);

// Each given value is sent as it stands (empty strings too); the server judges them.
Expected<json::Value> save_plant(App& app, std::optional<std::string> org_name,
                                 std::optional<std::string> site_id,
                                 std::optional<std::string> site_name,
                                 std::optional<std::string> timezone);
// setup_completed_at = the time the command began.
Expected<json::Value> finish_setup(App& app);
// setup_completed_at = null.
Expected<json::Value> reopen_setup(App& app);

}  // namespace vexo
