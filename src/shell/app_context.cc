/*
 * Fills in the fixed application context: names, versions, icons, the one main window, the
 * permission groups and the capability that grants some of them, plus the embedded interface
 * tables. `grants` crosses the capability's granted names with the defined permission sets, so a
 * request counts only if its set is both defined and granted. `build_app_context` fails only when
 * the embedded table lacks the window's page and no development server serves it instead.
 */
#include "shell/app_context.h"

#include <algorithm>

namespace vexo {

// The window label is checked first, so any other label is refused whatever the kind. Sets are
// then tried in order: one not named in `granted` is skipped, and the first granted set listing
// the kind answers true. For example, "open_url" for "main" is false.
bool AppContext::grants(std::string_view window, std::string_view request_kind) const {
  if (capability.window != window) return false;
  for (const auto& set : permission_sets) {
    if (std::find(capability.granted.begin(), capability.granted.end(), set.name) ==
        capability.granted.end()) {
      continue;
    }
    if (std::find(set.requests.begin(), set.requests.end(), request_kind) != set.requests.end()) {
      return true;
    }
  }
  return false;
}

Expected<AppContext> build_app_context() {
  AppContext context;
  context.product_name = "Morvantide Ro Assistant";
  context.package_name = "vexo-linux";
  context.package_description =
      "Morvantide Ro Assistant for Linux: the tray app with the setup assistant (contracts §129)";
  context.configuration_version = "0.1.0";
  context.version = std::string(assistant_version);
  context.identifier = std::string(application_identifier);
  context.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico",
                   "icons/icon.png"};
  // The leading "/" matches the exact, slash-led paths of the icon table.
  context.window_icon = "/32x32.png";

  WindowConfig& window = context.main_window;
  window.label = "main";
  window.page = "/index.html";
  window.title = context.product_name;
  window.visible_when_created = false;
  window.centred = true;
  window.width = 880;
  window.height = 660;
  window.min_width = 720;
  window.min_height = 520;
  window.background_rgb = 0xEBEAE6;  // --bg in web/src/styles.css

  // The page's whole reach into the shell. Links are opened only by the program's commands, and
  // no request changes the window, so those groups grant nothing.
  context.permission_sets = {
      {"application", "the application's name, versions and identifier", {"app_info"}},
      {"events", "the backend's events, delivered to the page", {"event"}},
      {"dialogs", "the folder picker", {"dialog_open"}},
      {"windows", "reading window state; nothing that changes a window", {}},
      {"opener", "opening links from the page", {}},
  };
  // "windows" is granted but lists no requests, and "opener" is not granted, so neither adds a
  // request kind.
  context.capability = {"main", {"application", "events", "dialogs", "windows"}};

  context.assets = embedded_assets();
  context.icon_files = embedded_icons();
  for (std::string_view source : embedded_script_sources()) context.script_sources.emplace_back(source);
#ifdef VEXO_DEVELOPMENT_SERVER
  context.development_url = "http://localhost:5174/";
#endif

  // The page may be missing from the embedded table only when a development URL is set, since the
  // page is then loaded from that server.
  const bool has_page = std::any_of(context.assets.begin(), context.assets.end(),
                                    [&](const EmbeddedAsset& asset) { return asset.path == window.page; });
  if (!has_page && !context.development_url) {
    return failure("the embedded interface has no " + window.page);
  }
  return context;
}

}  // namespace vexo
