#pragma once
// The application context: everything about the Assistant's window that is fixed at build time —
// the product's name and versions, the one window, what its page may ask of the shell, and the
// web interface itself as embedded, compressed files.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"
#include "shell/assets.h"

namespace vexo {

struct WindowConfig {
  std::string label;
  std::string page;  // a path of the embedded assets
  std::string title;
  bool visible_when_created = false;
  bool centred = true;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool focused_when_shown = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // The colour the window shows before the page has painted: the page's own background, so that
  // opening the window never flashes another colour (0xRRGGBB).
  std::uint32_t background_rgb = 0xFFFFFF;
};

// One group of requests the page may make of the shell. `requests` names the bridge's message
// kinds the group covers; a group may cover none (it is defined but grants nothing here).
struct PermissionSet {
  std::string name;
  std::string description;
  std::vector<std::string> requests;
};

// The permissions granted to the pages of one window that are served from the embedded assets.
// The program's own commands need no entry: the page may call every one of them.
struct Capability {
  std::string window;
  std::vector<std::string> granted;  // names of permission sets
};

struct AppContext {
  std::string product_name;
  std::string package_name;
  std::string package_description;
  std::string configuration_version;
  std::string version;  // shown to the user and sent to the server
  std::string identifier;
  std::vector<std::string> icons;
  std::string window_icon;  // a path of `icon_files`
  WindowConfig main_window;
  std::vector<PermissionSet> permission_sets;
  Capability capability;
  std::span<const EmbeddedAsset> assets;
  std::span<const EmbeddedAsset> icon_files;
  // One SHA-256 source expression per script asset (index script, English catalog, Spanish
  // catalog), for a content security policy; none is configured, so nothing uses them yet.
  std::vector<std::string> script_sources;
  // Development builds only: the page is loaded from this server instead of the embedded assets.
  std::optional<std::string> development_url;

  // Whether the window's page may make requests of this kind.
  bool grants(std::string_view window, std::string_view request_kind) const;
};

inline constexpr std::string_view application_identifier = "net.morvantide.ro.assistant";
inline constexpr std::string_view assistant_version = "0.18.2";

// Builds the context; fails when the embedded interface lacks the window's page.
Expected<AppContext> build_app_context();

}  // namespace vexo
