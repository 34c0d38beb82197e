#pragma once
// The tray icon as a freedesktop StatusNotifierItem, for the desktops that show tray icons through
// a StatusNotifierWatcher and a host on the session bus (KDE Plasma, GNOME with the AppIndicator
// extension, most panels of today) instead of the XEmbed system tray.
//
// The item speaks the protocol itself over GDBus: the lamp's own pixels travel as IconPixmap
// (ARGB32, network byte order), the tooltip as ToolTip, and the menu as com.canonical.dbusmenu at
// /MenuBar, so that no icon theme and no further library is needed.
//
// The item registers with the watcher whenever one is on the bus, and registers again when a new
// one appears (a restarted panel). `shown()` is true while a watcher holds the registration and
// reports a host; the shell shows its XEmbed icon otherwise, so there is always exactly one lamp.
//
// Create, use and destroy the item on one thread, the one whose thread-default main context runs
// (the shell's main thread); every handler is called there.

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/status.h"
#include "shell/shell.h"

namespace vexo {

inline constexpr const char* status_notifier_watcher_name = "org.kde.StatusNotifierWatcher";
inline constexpr const char* status_notifier_item_path = "/StatusNotifierItem";
inline constexpr const char* status_notifier_menu_path = "/MenuBar";

class StatusNotifierItem {
 public:
  struct Handlers {
    // A menu item was clicked (enabled items only).
    std::function<void(const std::string& item_id)> on_menu;
    // The host's primary (left click) and secondary (middle click) activation.
    std::function<void(const TrayIconEvent& event)> on_icon;
    // A host that draws no menu of its own asks the item to show it at this screen position.
    std::function<void(int x, int y)> on_context_menu;
    // Whether a host shows the item now changed; called once with the first answer, too.
    std::function<void(bool shown)> on_shown_changed;
  };

  struct Look {
    std::string id;     // stable across runs: hosts keep their per-item settings under it
    std::string title;  // the application's name
    TrayImage image;
    std::string tooltip;
    TrayMenu menu;
  };

  // Exports the item and its menu on `connection` and starts looking for a watcher.
  static Expected<std::unique_ptr<StatusNotifierItem>> create(GDBusConnection* connection, Look look,
                                                              Handlers handlers);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  void set_image(TrayImage image);
  void set_tooltip(std::string text);
  void set_menu(TrayMenu menu);

  bool shown() const { return shown_; }
  // The name the item is registered under, "org.kde.StatusNotifierItem-{pid}-1" when it could
  // be owned, else the connection's unique name.
  const std::string& service_name() const { return service_name_; }

  struct Impl;

 private:
  StatusNotifierItem(GDBusConnection* connection, Look look, Handlers handlers);

  GDBusConnection* connection_;
  Look look_;
  Handlers handlers_;
  GCancellable* cancellable_ = nullptr;
  guint item_registration_ = 0;
  guint menu_registration_ = 0;
  bool owns_name_ = false;
  guint watcher_watch_ = 0;
  guint host_signal_ = 0;
  std::string service_name_;
  bool watcher_present_ = false;
  bool registered_ = false;
  bool host_present_ = false;
  bool shown_ = false;
  bool decided_ = false;
  std::uint32_t menu_revision_ = 1;
  // Menu item ids stay the same for the same item across rebuilds, so that a click the host sends
  // for a layout it read just before a rebuild still reaches the item it meant.
  std::map<std::string, std::int32_t, std::less<>> menu_ids_;
  std::int32_t next_menu_id_ = 1;

  friend struct Impl;
};

}  // namespace vexo
