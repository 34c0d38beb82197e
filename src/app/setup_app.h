#pragma once
// setup_app, which the shell runs once while the application is built. It sits above the tray and
// the server link because it ties the two together: the lamp comes up first, the watcher last.

#include "base/status.h"

namespace vexo {

class App;

// Builds the tray, registers autostart, shows the window unless `tray_only`, starts the watcher.
Status setup_app(App& app, bool tray_only);

}  // namespace vexo
