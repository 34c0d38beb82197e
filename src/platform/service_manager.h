#pragma once
// The system's service manager (systemd) as the Assistant needs it: the state of one unit.

#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vexo::platform {

// The unit's state as systemd names it.
struct UnitState {
  std::string load_state;    // "loaded", "not-found", "masked", "error", ...
  std::string active_state;  // "active", "activating", "deactivating", "inactive", "failed", ...
  std::string sub_state;     // "running", "dead", "start-pre", ...
};

// The systemctl program: /usr/bin/systemctl; in test builds $VEXO_SYSTEMCTL when set and not empty.
std::string systemctl_program();

#ifdef VEXO_TEST_HOOKS
// Test builds only: the fake systemctl that tests named in $VEXO_SYSTEMCTL, if any.
std::optional<std::string> systemctl_stand_in();
#endif

// Reads LoadState, ActiveState and SubState of `unit` with `systemctl show`. Fails when systemctl
// cannot be run, does not end within a few seconds, exits with an error (no systemd to talk to,
// no right to ask) or answers without the properties.
Expected<UnitState> query_unit_state(std::string_view unit);

// Reads the property lines of `systemctl show` ("Name=value", one a line).
Expected<UnitState> parse_unit_state(std::string_view show_output);

}  // namespace vexo::platform
