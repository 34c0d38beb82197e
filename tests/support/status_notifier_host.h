#pragma once
// A StatusNotifierWatcher and host of the tests' own, on the session bus (a private one, from
// dbus-run-session): it takes the watcher's name, accepts the items' registrations, reads their
// properties and menus as a panel would, counts their change signals, and clicks.
//
// Every call runs the calling thread's default main context until its answer is in, so an item
// in the same process and on the same thread answers meanwhile; `wait_until` does the same for
// a condition. Use it from one thread.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace vexo::testing {

struct HostedItem {
  std::string bus_name;
  std::string path;
};

struct HostedPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;  // as sent: A, R, G, B per pixel
};

struct HostedMenuItem {
  std::int32_t number = 0;
  std::string label;  // as sent, mnemonics included
  bool enabled = true;
  bool separator = false;
};

class StatusNotifierHost {
 public:
  // Connects to the session bus and, unless `take_name` is false, becomes its watcher.
  static Expected<std::unique_ptr<StatusNotifierHost>> start(bool take_name = true);
  ~StatusNotifierHost();
  StatusNotifierHost(const StatusNotifierHost&) = delete;
  StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;

  // Takes or gives up the watcher's name, as a panel that starts or ends would.
  Status take_watcher_name();
  Status release_watcher_name();
  // What IsStatusNotifierHostRegistered answers; turning it on also sends
  // StatusNotifierHostRegistered.
  void set_host_registered(bool registered);

  // Whether some connection owns `name` on the bus now.
  bool name_has_owner(const std::string& name);

  // Runs the main context until `condition` holds or `deadline` passes; gives the last answer. The
  // condition is looked at after every event and at least every `interval`.
  bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
                  std::chrono::milliseconds interval = std::chrono::milliseconds(50));

  const std::vector<HostedItem>& items() const { return items_; }
  int registrations() const { return registrations_; }
  int new_icon_signals() const { return new_icon_signals_; }
  int new_tooltip_signals() const { return new_tooltip_signals_; }
  int layout_updates() const { return layout_updates_; }

  // Reads from the newest registered item.
  Expected<HostedPixmap> icon_pixmap();
  // The ToolTip's title.
  Expected<std::string> tooltip_title();
  Expected<std::string> string_property(const std::string& name);
  Expected<std::vector<HostedMenuItem>> menu_layout();
  // Sends the menu event "clicked" for the item with this label.
  Status click_menu(const std::string& label);
  Status click_menu_number(std::int32_t number);
  Status activate(int x, int y);
  Status secondary_activate(int x, int y);

 private:
  StatusNotifierHost() = default;
  Expected<GVariant*> call(const std::string& destination, const std::string& path, const std::string& interface,
                           const std::string& method, GVariant* parameters, const GVariantType* reply_type);
  Expected<GVariant*> item_property(const std::string& name);
  Expected<std::string> menu_path();
  // Calls an item method that takes the pointer's position (Activate, SecondaryActivate).
  Status call_item_at(const std::string& method, int x, int y);

  static void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                GError** error, gpointer data);

  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  std::vector<guint> subscriptions_;
  std::vector<HostedItem> items_;
  bool host_registered_ = true;
  int registrations_ = 0;
  int new_icon_signals_ = 0;
  int new_tooltip_signals_ = 0;
  int layout_updates_ = 0;
};

}  // namespace vexo::testing
