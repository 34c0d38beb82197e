#pragma once
// Publishing a health record: Shared.health and the status line, the tray lamp (redrawn only when
// the lamp or the reason change), the menu (rebuilt only when the status line changes), and the
// "health" event on every call.

#include "state/records.h"

namespace vexo {

class App;

// Takes the state lock only to compare and store; draws, rebuilds and emits without it. Failures
// of the tray or of the event are ignored.
void publish_health(App& app, const HealthState& health);

}  // namespace vexo
