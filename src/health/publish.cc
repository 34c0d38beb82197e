/*
 * Compares and stores the record under one short lock, then touches the tray outside any lock,
 * then derives and stores the status line under a second lock. Menu rebuilds and the event come
 * last, and their results are discarded, so the stored record never depends on them.
 */
#include "health/publish.h"

#include "state/shared.h"
#include "tray/tray.h"
#include "health/health.h"
#include "shell/shell.h"

namespace vexo {

void publish_health(App& app, const HealthState& health) {
  bool redraw = false;
  {
    // A missing stored record counts as a change, so the first call always redraws.
    auto shared = lock_shared(app);
    // Only lamp and reason show in the tray; the other fields change on every turn.
    redraw = !shared->health || shared->health->lamp != health.lamp ||
             shared->health->reason != health.reason;
    shared->health = health;
  }

  if (redraw) {
    if (TrayIcon* icon = tray_lamp(app)) {
      (void)icon->set_icon(lamp_image(health.lamp));
      (void)icon->set_tooltip(tray_tooltip(health));
    }
  }

  std::string status(health_status_text(health));
  bool status_changed = false;
  {
    auto shared = lock_shared(app);
    status_changed = shared->status_line != status;
    shared->status_line = std::move(status);
  }
  if (status_changed) rebuild_tray_menu(app);

  (void)app.shell().emit("health", json::write_compact(serialize_health(health)));
}

}  // namespace vexo
