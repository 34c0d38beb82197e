#pragma once
// Pairing this PC with the server as a station node: the invite code of a second start and the
// exchange of an invite code for a session token. The command `pair` is in commands/commands.h.

#include <string>
#include <vector>

#include "state/records.h"
#include "base/status.h"

namespace vexo {

class App;

// The single-instance callback: shows the window and keeps the last valid --invite code of the
// second start's arguments (program path first) as the pending invite, waking the watcher.
// Runs on the main thread; the working folder is not used.
void on_second_instance(App& app, std::vector<std::string> arguments, std::string working_folder);

// Proves the node key, posts /api/pair with `code` (already normalised) and moves the session
// through "pairing" to "paired" or "needs_invite". Fails only before the request: "the server's
// CA is not pinned yet" or "the node key is damaged"; a refused or failed request is a session
// with phase "needs_invite" and the failure's text in `error`.
Expected<SessionState> pair_with_invite(App& app, const std::string& code);

}  // namespace vexo
