#pragma once
// The state of one systemd unit, read from systemd itself over the system bus
// (org.freedesktop.systemd1), so that asking costs a few messages instead of a process.

#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/service_manager.h"

namespace vexo::platform {

// Why the bus gave no state.
struct UnitBusFailure {
  enum class Kind {
    // No system bus, or no systemd on it: nobody here can tell the unit's state over the bus.
    unreachable,
    // systemd answered with an error (no right to ask, no answer in time, a malformed reply).
    failed,
  };
  Kind kind = Kind::failed;
  std::string text;
};

// Reads LoadState, ActiveState and SubState of `unit` (GetUnit, else LoadUnit, then the unit's
// properties). A unit systemd has never heard of and cannot load reads as LoadState "not-found",
// ActiveState "inactive", the way systemd itself shows such a unit. The bus is the one that
// $DBUS_SYSTEM_BUS_ADDRESS names, else the system's; the connection is kept for later calls and
// made again when it closes. Safe to call from several threads; blocks for a few seconds at most.
std::expected<UnitState, UnitBusFailure> query_unit_state_over_bus(std::string_view unit);

// The unit's state as the Assistant reads it: over the bus. Only where the bus cannot reach
// systemd although the system runs it (systemd without a bus daemon), or where a systemctl was
// named explicitly ($VEXO_SYSTEMCTL, test builds only), does it fall back to `systemctl show`; elsewhere it fails
// without starting a process, which is what systemctl would do there too.
Expected<UnitState> read_unit_state(std::string_view unit);

}  // namespace vexo::platform
