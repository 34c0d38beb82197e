/*
 * Acts as a test-only StatusNotifierWatcher and panel on the session bus, talking over a
 * connection of its own. `start` opens that connection, exports the watcher object whose
 * `method_call` and `get_property` callbacks fill and report `items_`, and subscribes to item and
 * menu signals to count them. The reading and clicking methods always address the newest entry of
 * `items_` through `call`, which spins the default main context until the reply arrives. Every
 * GVariant reply returned by `call` or `item_property` belongs to the caller, which unrefs it once
 * the needed values are copied out.
 */
#include "support/status_notifier_host.h"

#include <string_view>

namespace vexo::testing {
namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* menu_interface = "com.canonical.dbusmenu";
// Handed to g_dbus_connection_call in milliseconds, so each call gives up after 30000 ms.
constexpr auto call_deadline = std::chrono::seconds(30);

// Introspection data for the exported watcher; only its first and only interface is registered in
// `start`.
constexpr const char* watcher_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

// Takes ownership of `error` and frees it, so callers must not touch it afterwards; a null error
// or message yields "unknown error".
std::string error_text(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

// Any early failure return destroys `host`, and the destructor then undoes only what was already
// set up, because it checks the connection and the registration before releasing them.
Expected<std::unique_ptr<StatusNotifierHost>> StatusNotifierHost::start(bool take_name) {
  std::unique_ptr<StatusNotifierHost> host(new StatusNotifierHost());
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return failure("no session bus: " + error_text(error));
  // A connection of its own, so that an item in the same process talks to it over the bus.
  host->connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!host->connection_) return failure("cannot reach the session bus: " + error_text(error));

  // Parsed once and shared by every host in the process, together with the vtable, since
  // registration only needs them to stay alive.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
  static const GDBusInterfaceVTable table{&StatusNotifierHost::method_call, &StatusNotifierHost::get_property,
                                          nullptr, {}};
  // `host.get()` is the user data of both callbacks, so the host must outlive the registration;
  // the destructor unregisters before the object goes away.
  host->registration_ = g_dbus_connection_register_object(host->connection_, watcher_path, info->interfaces[0],
                                                          &table, host.get(), nullptr, &error);
  if (!host->registration_) return failure("cannot export the watcher: " + error_text(error));

  // Matches signals from any sender and path on the item and menu interfaces; the counters only
  // grow, so tests compare them before and after an action.
  auto count = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                  gpointer data) {
    auto* self = static_cast<StatusNotifierHost*>(data);
    const std::string_view name = signal;
    if (name == "NewIcon") ++self->new_icon_signals_;
    if (name == "NewToolTip") ++self->new_tooltip_signals_;
    if (name == "LayoutUpdated") ++self->layout_updates_;
  };
  for (const char* interface : {item_interface, menu_interface}) {
    host->subscriptions_.push_back(g_dbus_connection_signal_subscribe(host->connection_, nullptr, interface, nullptr,
                                                                      nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                      count, host.get(), nullptr));
  }
  if (take_name) {
    // Taking the name comes last, so clients can reach the watcher only after its object and
    // signal counting are in place.
    if (auto taken = host->take_watcher_name(); !taken) return failure(taken.error());
  }
  return host;
}

StatusNotifierHost::~StatusNotifierHost() {
  if (!connection_) return;
  for (guint subscription : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, subscription);
  if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

Status StatusNotifierHost::take_watcher_name() {
  // Flag 4 is the standard D-Bus DO_NOT_QUEUE flag, so the request fails immediately instead of
  // waiting in a queue; reply 1 means this connection became the primary owner and 4 means it
  // already owned the name.
  auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                    g_variant_new("(su)", watcher_name, 4u), G_VARIANT_TYPE("(u)"));
  if (!reply) return failure(reply.error());
  guint32 answer = 0;
  g_variant_get(*reply, "(u)", &answer);
  g_variant_unref(*reply);
  if (answer != 1 && answer != 4) return failure("another watcher holds the name");
  return {};
}

Status StatusNotifierHost::release_watcher_name() {
  auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                    g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(u)"));
  if (!reply) return failure(reply.error());
  g_variant_unref(*reply);
  // Forgets every item, so the readers fail with "no item registered" until an item registers
  // again.
  items_.clear();
  return {};
}

void StatusNotifierHost::set_host_registered(bool registered) {
  host_registered_ = registered;
  // Turning it off sends no signal; only the property answer changes.
  if (registered) {
    g_dbus_connection_emit_signal(connection_, nullptr, watcher_path, watcher_name, "StatusNotifierHostRegistered",
                                  nullptr, nullptr);
  }
}

bool StatusNotifierHost::name_has_owner(const std::string& name) {
  auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"));
  // A failed call reads as "not owned".
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(*reply, "(b)", &owned);
  g_variant_unref(*reply);
  return owned;
}

bool StatusNotifierHost::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
                                    std::chrono::milliseconds interval) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    // The condition is checked one last time at the deadline, so an event that arrived during the
    // final wait still counts.
    if (std::chrono::steady_clock::now() >= end) return condition();
    // Wakes at least every interval to look again at conditions outside this process.
    GSource* tick = g_timeout_source_new(static_cast<guint>(interval.count()));
    g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

Expected<GVariant*> StatusNotifierHost::call(const std::string& destination, const std::string& path,
                                             const std::string& interface, const std::string& method,
                                             GVariant* parameters, const GVariantType* reply_type) {
  // Lives on this stack frame, which is safe only because the loop below does not return until the
  // callback has written into it.
  struct Outcome {
    bool done = false;
    GVariant* reply = nullptr;
    GError* error = nullptr;
  } outcome;
  g_dbus_connection_call(
      connection_, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters, reply_type,
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(std::chrono::milliseconds(call_deadline).count()), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* outcome = static_cast<Outcome*>(data);
        outcome->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &outcome->error);
        outcome->done = true;
      },
      &outcome);
  // The call's own timeout ends it, so this always returns with the outcome in.
  while (!outcome.done) g_main_context_iteration(nullptr, TRUE);
  if (!outcome.reply) return failure(method + ": " + error_text(outcome.error));
  // The caller owns the reply and must unref it.
  return outcome.reply;
}

Expected<GVariant*> StatusNotifierHost::item_property(const std::string& name) {
  if (items_.empty()) return failure("no item registered");
  // The newest registration is at the back, because `method_call` removes an earlier entry with
  // the same bus name before appending.
  const HostedItem& item = items_.back();
  auto reply = call(item.bus_name, item.path, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", item_interface, name.c_str()), G_VARIANT_TYPE("(v)"));
  if (!reply) return failure(reply.error());
  GVariant* value = nullptr;
  // Properties.Get wraps the value in a variant; the unwrapped value outlives `*reply` and belongs
  // to the caller.
  g_variant_get(*reply, "(v)", &value);
  g_variant_unref(*reply);
  return value;
}

Expected<HostedPixmap> StatusNotifierHost::icon_pixmap() {
  auto value = item_property("IconPixmap");
  if (!value) return failure(value.error());
  HostedPixmap pixmap;
  GVariantIter iter;
  g_variant_iter_init(&iter, *value);
  GVariant* bytes = nullptr;
  int count = 0;
  // Each loop pass overwrites `pixmap`, so exactly one image is accepted: with 0 or 2 images the
  // check below fails, e.g. "IconPixmap holds 2 images".
  while (g_variant_iter_next(&iter, "(ii@ay)", &pixmap.width, &pixmap.height, &bytes)) {
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    pixmap.argb.assign(data, data + size);
    g_variant_unref(bytes);
    ++count;
  }
  g_variant_unref(*value);
  if (count != 1) return failure("IconPixmap holds " + std::to_string(count) + " images");
  return pixmap;
}

Expected<std::string> StatusNotifierHost::tooltip_title() {
  auto value = item_property("ToolTip");
  if (!value) return failure(value.error());
  const gchar* title = nullptr;
  // Child 2 of the ToolTip structure is its title; "&s" only borrows the string from `*value`, so
  // it is copied into `text` before the unref.
  g_variant_get_child(*value, 2, "&s", &title);
  std::string text = title ? title : "";
  g_variant_unref(*value);
  return text;
}

Expected<std::string> StatusNotifierHost::string_property(const std::string& name) {
  auto value = item_property(name);
  if (!value) return failure(value.error());
  std::string text;
  // Plain strings and object paths are returned bare; any other type comes back in GVariant text
  // form without type annotations, e.g. a boolean as "true".
  if (g_variant_is_of_type(*value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(*value, G_VARIANT_TYPE_OBJECT_PATH)) {
    text = g_variant_get_string(*value, nullptr);
  } else {
    gchar* printed = g_variant_print(*value, FALSE);
    text = printed;
    g_free(printed);
  }
  g_variant_unref(*value);
  return text;
}

// Like the other readers, this fails when no item is registered, so the `items_.back()` uses that
// follow it are reached only when an item exists.
Expected<std::string> StatusNotifierHost::menu_path() { return string_property("Menu"); }

Expected<std::vector<HostedMenuItem>> StatusNotifierHost::menu_layout() {
  auto path = menu_path();
  if (!path) return failure(path.error());
  // Parent 0 with depth -1 asks for the whole tree with every property; the reply is the layout
  // revision followed by the root (id, properties, children).
  auto reply = call(items_.back().bus_name, *path, menu_interface, "GetLayout",
                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                    G_VARIANT_TYPE("(u(ia{sv}av))"));
  if (!reply) return failure(reply.error());
  std::vector<HostedMenuItem> items;
  GVariant* root = g_variant_get_child_value(*reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  GVariant* boxed = nullptr;
  while (g_variant_iter_next(&iter, "v", &boxed)) {
    HostedMenuItem item;
    GVariant* properties = nullptr;
    GVariant* grandchildren = nullptr;
    // Only the root's direct children are listed; grandchildren are unpacked only so they can be
    // released.
    g_variant_get(boxed, "(i@a{sv}@av)", &item.number, &properties, &grandchildren);
    const gchar* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text)) item.label = text;
    if (g_variant_lookup(properties, "type", "&s", &text)) item.separator = std::string_view(text) == "separator";
    gboolean enabled = TRUE;
    // An item that does not send "enabled" keeps the default true.
    if (g_variant_lookup(properties, "enabled", "b", &enabled)) item.enabled = enabled;
    items.push_back(std::move(item));
    g_variant_unref(properties);
    g_variant_unref(grandchildren);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(*reply);
  return items;
}

Status StatusNotifierHost::click_menu(const std::string& label) {
  auto layout = menu_layout();
  if (!layout) return failure(layout.error());
  for (const auto& item : *layout) {
    // The first item whose label matches exactly, mnemonic marks included, is clicked; duplicates
    // after it cannot be reached by label.
    if (item.label == label) return click_menu_number(item.number);
  }
  return failure("no menu item labelled " + label);
}

Status StatusNotifierHost::click_menu_number(std::int32_t number) {
  auto path = menu_path();
  if (!path) return failure(path.error());
  auto reply = call(items_.back().bus_name, *path, menu_interface, "Event",
                    g_variant_new("(isvu)", number, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (!reply) return failure(reply.error());
  g_variant_unref(*reply);
  return {};
}

Status StatusNotifierHost::activate(int x, int y) { return call_item_at("Activate", x, y); }

Status StatusNotifierHost::secondary_activate(int x, int y) { return call_item_at("SecondaryActivate", x, y); }

Status StatusNotifierHost::call_item_at(const std::string& method, int x, int y) {
  if (items_.empty()) return failure("no item registered");
  auto reply = call(items_.back().bus_name, items_.back().path, item_interface, method,
                    g_variant_new("(ii)", x, y), nullptr);
  if (!reply) return failure(reply.error());
  g_variant_unref(*reply);
  return {};
}

void StatusNotifierHost::method_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                     gpointer data) {
  auto* self = static_cast<StatusNotifierHost*>(data);
  const std::string_view name = method;
  if (name == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // As the panels do: a path means the sender's own connection, a name means that name's item
    // at the usual path.
    HostedItem item = service[0] == '/' ? HostedItem{sender, service} : HostedItem{service, "/StatusNotifierItem"};
    // A second registration from the same bus name replaces the first and moves it to the back,
    // while `registrations_` still counts both.
    std::erase_if(self->items_, [&](const HostedItem& each) { return each.bus_name == item.bus_name; });
    self->items_.push_back(item);
    ++self->registrations_;
    // The method reply goes out before the Registered signal, whose argument is name and path
    // joined, e.g. ":1.5/org/x/Item".
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_dbus_connection_emit_signal(connection, nullptr, watcher_path, watcher_name, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", (item.bus_name + item.path).c_str()), nullptr);
  } else if (name == "RegisterStatusNotifierHost") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
  }
}

GVariant* StatusNotifierHost::get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                           const gchar* property, GError** error, gpointer data) {
  auto* self = static_cast<StatusNotifierHost*>(data);
  const std::string_view name = property;
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self->host_registered_);
  // Always answers protocol version 0.
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  if (name == "RegisteredStatusNotifierItems") {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& item : self->items_) g_variant_builder_add(&builder, "s", (item.bus_name + item.path).c_str());
    return g_variant_builder_end(&builder);
  }
  // Any other property name gets a D-Bus unknown-property error.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", property);
  return nullptr;
}

}  // namespace vexo::testing
