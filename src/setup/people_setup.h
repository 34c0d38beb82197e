#pragma once
// Adding people and making invites for their phones and browsers.

#include <optional>
#include <string>

#include "base/status.h"
#include "json/json.h"

namespace vexo {

class App;

// POST /api/admin/people with {"name", "role", "site_id"?, "email"?}; gives the new person's id
// as a JSON string. The values go out as they stand.
Expected<json::Value> create_person(App& app, std::string name, std::string role,
                                    std::optional<std::string> site_id,
                                    std::optional<std::string> email);
// An invite for the person, of the lifetime the server chooses: {"code", "expires_at"}.
Expected<json::Value> person_invite(App& app, std::string person_id);

}  // namespace vexo
