/*
 * Builds the tray icon with a grey lamp and a "checking" tooltip, and routes its menu and icon
 * events to the App. It then settles autostart from the stored settings, shows the main window
 * unless tray_only, and hands run_server_watcher to the runtime last. A failure to build the menu
 * or the tray icon ends setup with that error, while autostart failures are only printed. The
 * callbacks and the spawned task capture App by reference, so it must outlive them.
 */
#include "app/setup_app.h"

#include <filesystem>
#include <iostream>
#include <optional>

#include "link/watcher.h"
#include "runtime/runtime.h"
#include "shell/shell.h"
#include "state/shared.h"
#include "state/stored_files.h"
#include "tray/tray.h"

namespace vexo {

Status setup_app(App& app, bool tray_only) {
  auto menu = build_tray_menu(app, std::nullopt, status_checking);
  if (!menu) return failure(menu.error());

  TrayIconSpec spec;
  spec.id = std::string(tray_icon_id);
  spec.image = lamp_image(Lamp::grey);
  spec.tooltip = tray_tooltip(checking_health());
  spec.menu = std::move(*menu);
  spec.menu_on_left_click = false;
  spec.on_menu = [&app](const std::string& item_id) { on_tray_menu(app, item_id); };
  spec.on_icon = [&app](const TrayIconEvent& event) { on_tray_icon(app, event); };
  if (auto created = app.shell().create_tray_icon(std::move(spec)); !created) return created;

  std::optional<std::filesystem::path> data_dir;
  {
    // The lock lives only inside this block, so it is released before settings are loaded and
    // autostart is touched.
    auto shared = lock_shared(app);
    data_dir = shared->data_dir;
  }
  // Without a data folder there is no stored preference, so autostart is turned on but nothing is
  // saved.
  const std::optional<bool> preference = data_dir ? load_settings(*data_dir).autostart : std::nullopt;
  // The user's "off" is respected; otherwise the entry is written again on every start, so that
  // it follows the program when its path changes.
  if (preference != false) {
    auto enabled = enable_autostart(app);
    if (!enabled) {
      std::cerr << "could not turn on autostart: " << enabled.error() << std::endl;
    } else if (!preference && data_dir) {
      // Saved only when no preference was stored, so a first start records "on" and a stored true
      // is not written again.
      if (auto saved = save_autostart_pref(*data_dir, true); !saved) {
        std::cerr << "could not save autostart to " << data_dir->string() << ": " << saved.error()
                  << std::endl;
      }
    }
  }

  if (!tray_only) show_main_window(app);

  app.runtime().spawn([&app] { run_server_watcher(app); });
  return {};
}

}  // namespace vexo
