#pragma once
// The administration calls that several commands share (an invite for a person, the server's own
// readout) and the rules every administration command follows when a call fails.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/admin_records.h"
#include "api/server_connection.h"
#include "base/status.h"

namespace vexo {

class App;

// POST /api/admin/invites with {"person_id", "expires_in_s"?}; the lifetime is left out of the
// body when none is given, and the server then chooses it.
std::expected<InviteResponse, ApiError> create_invite(
    const ServerConnection& connection, std::string_view person_id,
    std::optional<std::uint32_t> lifetime_seconds = std::nullopt);

// GET /api/admin/server, read as ServerReadout.
std::expected<ServerReadout, ApiError> fetch_server_readout(const ServerConnection& connection);

// The failure a command reports for a failed call. A refused token (401 or 403) first loses the
// session, so that the page and the watcher see at once that the PC must pair again.
std::unexpected<std::string> command_failure(App& app, const ApiError& error);

// Percent-encodes everything but A-Z a-z 0-9 - _ ~, so that a value from the server or the user
// stays one path segment or one query value whatever it holds. The dot is encoded too: an id of
// ".." written plainly would be folded away by the HTTP client and name another path.
std::string encode_url_component(std::string_view text);

// `text` without white space at either end, white space being Unicode's White_Space property
// (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000); inner white space stays.
std::string_view trim_white_space(std::string_view text);

}  // namespace vexo
