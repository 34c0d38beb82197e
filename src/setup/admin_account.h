#pragma once
// The administrator's account: the e-mail address and first password of the person as whom this
// PC is paired.

#include <optional>
#include <string>

#include "base/status.h"
#include "json/json.h"

namespace vexo {

class App;

// PATCH /api/admin/people/{id} with {"email"} when an e-mail is given, then POST
// /api/admin/people/{id}/password with {"new_password"} when a password is given; the first
// failure ends the command. Gives null. The values go out as they stand; the server judges them.
Expected<json::Value> save_admin(App& app, std::optional<std::string> email,
                                 std::optional<std::string> password);

}  // namespace vexo
