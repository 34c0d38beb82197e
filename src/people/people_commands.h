#pragma once
// The People view's own commands: the list of people with their devices, and revoking a device.

#include <string>
#include <string_view>

#include "base/status.h"
#include "json/json.h"

namespace vexo {

class App;

// Every person with its nodes, in the server's order, as a JSON array.
Expected<json::Value> list_people(App& app);

// 1 to 64 characters of A-Z, a-z, 0-9, '-' and '_'.
bool is_valid_node_id(std::string_view node_id);

// POST /api/admin/nodes/{id}/revoke; gives {"node_id", "revoked_at"}. This PC's own node is never
// revoked from here ("own_node", checked before anything else); an id of another form is
// "invalid". Neither sends anything.
Expected<json::Value> revoke_node(App& app, std::string node_id);

}  // namespace vexo
