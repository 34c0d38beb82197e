/*
 * Exports a tray icon on the session bus as a status notifier item with a dbusmenu menu, and
 * tracks whether any host shows it. create() exports both objects from one parsed interface
 * description, claims a bus name and then watches for the watcher. From there, a chain of
 * asynchronous calls (register, then ask whether a host listens) sets three flags that
 * update_shown() combines and reports. Incoming calls and property reads reach the Impl callbacks
 * with the item as user data and read look_. set_image, set_tooltip and set_menu change look_ and
 * emit the signal that tells hosts to read it again. The destructor cancels pending calls so that
 * no callback touches a destroyed item.
 */
#include "shell/status_notifier.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/gerror.h"

namespace vexo {
namespace {

// Interface names, used both to look up parts of the parsed description and to address the
// watcher; the watcher's bus name comes from the header's status_notifier_watcher_name.
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* menu_interface = "com.canonical.dbusmenu";

// GDBus checks incoming calls against these declarations, so the formats the handlers pass to
// g_variant_get must match the "in" args here, and each reply must match the "out" args.
constexpr const char* introspection_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

// Returns null if the XML does not parse; the parse error is dropped, and create() then fails on
// every call.
GDBusNodeInfo* introspection() {
  // Parsed once and kept for the life of the process, as GDBus keeps the interface infos.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection_xml, nullptr);
  return info;
}

// The pixels of a TrayImage (RGBA) as IconPixmap wants them: A, R, G, B for every pixel.
std::vector<std::uint8_t> argb32_network_order(const TrayImage& image) {
  // The output has the same length as the input; if the length is not a multiple of four, the
  // trailing bytes stay zero because the loop stops at the last whole pixel.
  std::vector<std::uint8_t> argb(image.rgba.size());
  for (std::size_t at = 0; at + 3 < image.rgba.size(); at += 4) {
    // Example: the RGBA bytes (10, 20, 30, 255) become (255, 10, 20, 30); alpha moves to the
    // front.
    argb[at] = image.rgba[at + 3];
    argb[at + 1] = image.rgba[at];
    argb[at + 2] = image.rgba[at + 1];
    argb[at + 3] = image.rgba[at + 2];
  }
  return argb;
}

// Builds a one-entry a(iiay) holding the image's width, height and reordered pixels, as IconPixmap
// wants; the result is floating, so the property getter hands it to GDBus without an extra unref.
GVariant* pixmaps(const TrayImage& image) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  auto argb = argb32_network_order(image);
  // g_variant_new_fixed_array copies the bytes, so the local vector may be freed when the function
  // returns.
  g_variant_builder_add(&builder, "(ii@ay)", image.width, image.height,
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  return g_variant_builder_end(&builder);
}

// An empty a(iiay), used for the icon slots that carry no picture and for the tooltip's icon.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// An underscore marks a mnemonic in a dbusmenu label; a literal one is doubled.
std::string menu_label(std::string_view label) {
  // Example: "Save_as" becomes "Save__as", so the host shows the underscore rather than treating
  // it as a mnemonic mark.
  std::string escaped;
  for (char c : label) {
    if (c == '_') escaped += '_';
    escaped += c;
  }
  return escaped;
}

bool wanted(const std::vector<std::string>& names, std::string_view name) {
  // An empty list means that every property is wanted, so an empty propertyNames from a host gets
  // the full set.
  if (names.empty()) return true;
  for (const auto& each : names) {
    if (each == name) return true;
  }
  return false;
}

// Copies each string of an "as" variant; "&s" only borrows from the array, so the array must stay
// alive until the loop ends.
std::vector<std::string> string_list(GVariant* array) {
  std::vector<std::string> names;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* name = nullptr;
  while (g_variant_iter_next(&iter, "&s", &name)) names.emplace_back(name);
  return names;
}

// Only cancellation counts here; other errors still reach the callbacks' own handling.
bool cancelled(const GError* error) { return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

// Static callbacks and helpers that GDBus reaches with the item as user data; as a friend it reads
// and writes the item's private state directly.
struct StatusNotifierItem::Impl {
  // -------------------------------------------------------------------------------------------
  // The menu.

  struct MenuEntry {
    // The dbusmenu id the host uses for this entry; numbers start at 1 because 0 is the root.
    std::int32_t number;
    // Points into look_.menu, so it is valid only until set_menu replaces the menu.
    const TrayMenuItem* item;
  };

  // Gives each item of the current menu its stable number and assigns new numbers on first sight,
  // so even lookups can grow menu_ids_. Items are keyed by id and separators by their order among
  // separators ("\n0", "\n1"…). Example: [open, separator, quit] gets 1, 2, 3; rebuilt as [quit,
  // open], quit keeps 3 and open keeps 1. Two items with the same id share one number.
  static std::vector<MenuEntry> menu_entries(StatusNotifierItem& self) {
    std::vector<MenuEntry> entries;
    int separators = 0;
    for (const auto& item : self.look_.menu) {
      const std::string key =
          item.kind == TrayMenuItem::Kind::separator ? "\n" + std::to_string(separators++) : item.id;
      auto found = self.menu_ids_.find(key);
      // Numbers are never reused or removed, so the map only grows across rebuilds.
      if (found == self.menu_ids_.end()) found = self.menu_ids_.emplace(key, self.next_menu_id_++).first;
      entries.push_back({found->second, &item});
    }
    return entries;
  }

  // The property set of one node: the root (null item) declares a submenu, a separator only its
  // type, an ordinary item its label and enabled state; every node is visible. Only the names that
  // `wanted` lets through are added.
  static GVariant* item_properties(const TrayMenuItem* item, const std::vector<std::string>& names) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    if (!item) {
      if (wanted(names, "children-display")) {
        g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
      }
    } else if (item->kind == TrayMenuItem::Kind::separator) {
      if (wanted(names, "type")) g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      if (wanted(names, "label")) {
        g_variant_builder_add(&builder, "{sv}", "label", g_variant_new_string(menu_label(item->label).c_str()));
      }
      if (wanted(names, "enabled")) g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(item->enabled));
    }
    if (wanted(names, "visible")) g_variant_builder_add(&builder, "{sv}", "visible", g_variant_new_boolean(TRUE));
    return g_variant_builder_end(&builder);
  }

  // Builds one (ia{sv}av) node; the floating property dict and children array are consumed by
  // g_variant_new through the '@' formats.
  static GVariant* layout_node(std::int32_t number, const TrayMenuItem* item, const std::vector<std::string>& names,
                               GVariant* children) {
    if (!children) children = g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0);
    return g_variant_new("(i@a{sv}@av)", number, item_properties(item, names), children);
  }

  // The item with this number in the current menu; nullopt for an unknown number, a null item for
  // the root (0).
  static std::optional<const TrayMenuItem*> find(StatusNotifierItem& self, std::int32_t number) {
    // The root has no TrayMenuItem, so an engaged optional holding null tells it apart from an
    // unknown number.
    if (number == 0) return static_cast<const TrayMenuItem*>(nullptr);
    for (const auto& entry : menu_entries(self)) {
      if (entry.number == number) return entry.item;
    }
    return std::nullopt;
  }

  // Answers GetLayout. The menu is flat, so only the root can have children; depth 0 asks for no
  // children and any other depth (−1 or positive) gives one level. A non-root parent is returned
  // without children. Example: parent 0, depth −1 on [open, quit] gives the revision and a root
  // holding nodes 1 and 2.
  static GVariant* get_layout(StatusNotifierItem& self, std::int32_t parent, std::int32_t depth,
                              const std::vector<std::string>& names, GError** error) {
    auto found = find(self, parent);
    if (!found) {
      // An unknown parent becomes an InvalidArgs error; menu_call passes it on to the caller.
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", parent);
      return nullptr;
    }
    GVariant* children = nullptr;
    if (parent == 0 && depth != 0) {
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
      for (const auto& entry : menu_entries(self)) {
        g_variant_builder_add(&builder, "v", layout_node(entry.number, entry.item, names, nullptr));
      }
      children = g_variant_builder_end(&builder);
    }
    // The revision lets the host match this layout with the revision sent in LayoutUpdated by
    // set_menu.
    return g_variant_new("(u@(ia{sv}av))", self.menu_revision_, layout_node(parent, *found, names, children));
  }

  // A click on an item: only enabled items answer, as in a menu drawn by the toolkit.
  static void event(StatusNotifierItem& self, std::int32_t number, std::string_view kind) {
    // The number is looked up again rather than taken from an earlier entry, because a handler run
    // between the two may already have replaced the menu.
    auto found = find(self, number);
    if (!found) return;
    const TrayMenuItem* item = *found;
    // Other event kinds (such as "hovered", "opened") and clicks on the root, on separators or on
    // disabled items are accepted and dropped.
    if (kind == "clicked" && item && item->kind == TrayMenuItem::Kind::item && item->enabled &&
        self.handlers_.on_menu) {
      // The handler may rebuild the menu; the id is copied before that can happen.
      const std::string id = item->id;
      self.handlers_.on_menu(id);
    }
  }

  // Handles every dbusmenu method call on the menu path, branching on the method name; all replies
  // are built from the current look_.menu.
  static void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& self = *static_cast<StatusNotifierItem*>(data);
    const std::string_view name = method;
    if (name == "GetLayout") {
      gint32 parent = 0, depth = 0;
      GVariant* names = nullptr;
      // The "@as" out-value is a new reference, released once its strings have been copied by
      // string_list.
      g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
      GError* error = nullptr;
      GVariant* reply = get_layout(self, parent, depth, string_list(names), &error);
      g_variant_unref(names);
      // take_error takes ownership of the GError that get_layout set, so it is not freed here.
      if (reply) g_dbus_method_invocation_return_value(invocation, reply);
      else g_dbus_method_invocation_take_error(invocation, error);
    } else if (name == "GetGroupProperties") {
      GVariant* ids = nullptr;
      GVariant* names = nullptr;
      g_variant_get(parameters, "(@ai@as)", &ids, &names);
      const auto wanted_names = string_list(names);
      gsize count = 0;
      // An empty id list asks for all items, which the next block fills in; ids that are not found
      // are skipped without an error.
      const gint32* numbers = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
      if (count == 0) {
        for (const auto& entry : menu_entries(self)) {
          g_variant_builder_add(&builder, "(i@a{sv})", entry.number, item_properties(entry.item, wanted_names));
        }
      }
      for (gsize i = 0; i < count; ++i) {
        if (auto found = find(self, numbers[i])) {
          g_variant_builder_add(&builder, "(i@a{sv})", numbers[i], item_properties(*found, wanted_names));
        }
      }
      g_variant_unref(ids);
      g_variant_unref(names);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&builder)));
    } else if (name == "GetProperty") {
      gint32 number = 0;
      const gchar* property = nullptr;
      g_variant_get(parameters, "(i&s)", &number, &property);
      auto found = find(self, number);
      GVariant* value = nullptr;
      if (found) {
        // Asks item_properties for just this one name, then picks it out; a name the node lacks
        // (such as "label" on a separator) yields null and an InvalidArgs error below.
        GVariant* all = item_properties(*found, {property});
        // Sinks the floating dict so that unref frees it after the lookup.
        g_variant_ref_sink(all);
        value = g_variant_lookup_value(all, property, nullptr);
        g_variant_unref(all);
      }
      if (!value) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no property %s on menu item %d", property, number);
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      // The "(v)" tuple holds its own reference to the value, so this drops the one from
      // g_variant_lookup_value.
      g_variant_unref(value);
    } else if (name == "Event") {
      gint32 number = 0;
      const gchar* kind = nullptr;
      GVariant* ignored_data = nullptr;
      guint32 timestamp = 0;
      g_variant_get(parameters, "(i&svu)", &number, &kind, &ignored_data, &timestamp);
      // kind is borrowed from parameters; the copy keeps the text for the handler call after the
      // reply.
      const std::string kind_text = kind;
      // The event's data argument is not used, but g_variant_get returned a new reference to it.
      g_variant_unref(ignored_data);
      // Answered first: the handler may show a window or end the program.
      if (!find(self, number)) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item %d", number);
        return;
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
      event(self, number, kind_text);
    } else if (name == "EventGroup") {
      // Handles a batch the same way as Event: unknown ids are sent back in idErrors and the known
      // ones are dispatched only after the reply.
      GVariant* events = nullptr;
      g_variant_get(parameters, "(@a(isvu))", &events);
      std::vector<std::pair<std::int32_t, std::string>> clicks;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      GVariantIter iter;
      g_variant_iter_init(&iter, events);
      gint32 number = 0;
      const gchar* kind = nullptr;
      GVariant* ignored_data = nullptr;
      guint32 timestamp = 0;
      while (g_variant_iter_next(&iter, "(i&svu)", &number, &kind, &ignored_data, &timestamp)) {
        g_variant_unref(ignored_data);
        // emplace_back copies the borrowed kind into a std::string before the next step of the
        // iterator.
        if (find(self, number)) clicks.emplace_back(number, kind);
        else g_variant_builder_add(&errors, "i", number);
      }
      g_variant_unref(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      // Clicks run in the order the host listed them; each re-resolves its number, so a handler
      // that rebuilds the menu affects how the following ones are resolved.
      for (const auto& [each, each_kind] : clicks) event(self, each, each_kind);
    } else if (name == "AboutToShow") {
      // Always false: the layout is given whole at every GetLayout, so there is nothing to refresh
      // before the menu opens.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                    g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      // GDBus checks calls against the declared methods, so this branch is reached only by
      // declared methods without a handler branch.
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method %s",
                                            method);
    }
  }

  // Fixed menu-wide properties: protocol version 3, left-to-right text, normal status and no icon
  // theme paths.
  static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError** error, gpointer) {
    const std::string_view name = property;
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", property);
    return nullptr;
  }

  // -------------------------------------------------------------------------------------------
  // The item.

  static void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    // Handles Activate, SecondaryActivate, ContextMenu and Scroll on the item path; Scroll is
    // answered and otherwise ignored.
    auto& self = *static_cast<StatusNotifierItem*>(data);
    const std::string_view name = method;
    gint32 x = 0, y = 0;
    // Only these three methods carry (ii) arguments; Scroll's (is) is left unread.
    if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu") {
      g_variant_get(parameters, "(ii)", &x, &y);
    }
    // Answered before any handler runs, so a handler that blocks or ends the program does not
    // leave the host waiting for a reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate" || name == "SecondaryActivate") {
      // A host reports whole clicks: the press and the release have happened.
      TrayIconEvent click;
      click.kind = TrayIconEvent::Kind::click;
      // SecondaryActivate is reported as a middle-button click, matching the Handlers comment on
      // on_icon.
      click.button = name == "Activate" ? MouseButton::left : MouseButton::middle;
      click.state = MouseButtonState::up;
      if (self.handlers_.on_icon) self.handlers_.on_icon(click);
    } else if (name == "ContextMenu") {
      if (self.handlers_.on_context_menu) self.handlers_.on_context_menu(x, y);
    }
  }

  // Property reads on the item path; everything not taken from look_ is a fixed answer.
  static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError** error, gpointer data) {
    auto& self = *static_cast<StatusNotifierItem*>(data);
    const std::string_view name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(self.look_.id.c_str());
    if (name == "Title") return g_variant_new_string(self.look_.title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    // The only icon sent is the pixel image; IconName stays empty below, so hosts draw these
    // pixels rather than a themed icon.
    if (name == "IconPixmap") return pixmaps(self.look_.image);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (name == "ToolTip") {
      // ToolTip is (icon name, icon pixmaps, title, description): the text goes in as the title,
      // the other slots stay empty.
      return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), self.look_.tooltip.c_str(), "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    // Points the host at the dbusmenu object registered by create(), so the menu is read from
    // there.
    if (name == "Menu") return g_variant_new_object_path(status_notifier_menu_path);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", property);
    return nullptr;
  }

  // A null destination broadcasts the signal to any host listening on the bus.
  static void emit(StatusNotifierItem& self, const char* path, const char* interface, const char* signal,
                   GVariant* parameters) {
    g_dbus_connection_emit_signal(self.connection_, nullptr, path, interface, signal, parameters, nullptr);
  }

  // -------------------------------------------------------------------------------------------
  // The watcher.

  static void update_shown(StatusNotifierItem& self) {
    // Shown needs all three: a watcher on the bus, our registration accepted, and a host reported.
    const bool shown = self.watcher_present_ && self.registered_ && self.host_present_;
    // decided_ makes the first call always reach the handler, even with false, and later calls
    // only on a change. Example: first call false → handler(false); a second false → nothing; then
    // true → handler(true).
    if (self.decided_ && shown == self.shown_) return;
    self.decided_ = true;
    self.shown_ = shown;
    if (self.handlers_.on_shown_changed) self.handlers_.on_shown_changed(shown);
  }

  // Reads the watcher's IsStatusNotifierHostRegistered property asynchronously; only this reply
  // sets host_present_ to false.
  static void ask_for_host(StatusNotifierItem& self) {
    g_dbus_connection_call(
        self.connection_, status_notifier_watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", watcher_interface, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, self.cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          platform::GErrorHolder error;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
          // The destructor cancels cancellable_, so after the item is gone this returns before
          // data is read as the item.
          if (cancelled(error.get())) return;
          auto& self = *static_cast<StatusNotifierItem*>(data);
          // A watcher that does not say whether a host listens is taken to come with one, as
          // the early ones did.
          bool host = true;
          // On an error the reply is null and host keeps its default of true, as it does when the
          // value is not a boolean.
          if (reply) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(value);
            g_variant_unref(value);
            g_variant_unref(reply);
          }
          // The watcher may have left while the call was pending; its vanish handler has already
          // reset the flags and reported.
          if (!self.watcher_present_) return;
          self.host_present_ = host;
          update_shown(self);
        },
        &self);
  }

  // Registers service_name_ with the watcher; on success goes on to ask_for_host, so shown is
  // reported only once the host question is answered.
  static void register_with_watcher(StatusNotifierItem& self) {
    g_dbus_connection_call(
        self.connection_, status_notifier_watcher_name, watcher_path, watcher_interface,
        "RegisterStatusNotifierItem", g_variant_new("(s)", self.service_name_.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, self.cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          platform::GErrorHolder error;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
          if (cancelled(error.get())) return;
          auto& self = *static_cast<StatusNotifierItem*>(data);
          if (reply) g_variant_unref(reply);
          // A refusal is reported at once through update_shown, typically as not shown, since
          // registered_ is false.
          if (error.get()) {
            std::fprintf(stderr, "the status notifier watcher refused the tray icon: %s\n", error.text().c_str());
            self.registered_ = false;
            update_shown(self);
            return;
          }
          // As in ask_for_host, a watcher that left during the call has already been handled by
          // the vanish callback.
          if (!self.watcher_present_) return;
          self.registered_ = true;
          ask_for_host(self);
        },
        &self);
  }

  // Sets up two watches: one on the watcher's host signals, one on the watcher's bus name. The
  // name watch drives registration; the signal subscription only matters once registered_ is true.
  static void watch_for_watcher(StatusNotifierItem& self) {
    // A null member subscribes to every signal of the watcher interface at the watcher path; the
    // callback picks out the two host signals.
    self.host_signal_ = g_dbus_connection_signal_subscribe(
        self.connection_, status_notifier_watcher_name, watcher_interface, nullptr, watcher_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
           gpointer data) {
          auto& self = *static_cast<StatusNotifierItem*>(data);
          const std::string_view name = signal;
          // A new host means at least one is present, so no question to the watcher is needed.
          if (name == "StatusNotifierHostRegistered" && self.registered_) {
            self.host_present_ = true;
            update_shown(self);
          } else if (name == "StatusNotifierHostUnregistered" && self.registered_) {
            // One host leaving need not mean none is left, so the watcher is asked again rather
            // than assuming false.
            ask_for_host(self);
          }
        },
        &self, nullptr);
    // GLib calls exactly one of these two callbacks soon after the watch starts, so a session
    // without a watcher still reaches update_shown and reports false.
    self.watcher_watch_ = g_bus_watch_name_on_connection(
        self.connection_, status_notifier_watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          auto& self = *static_cast<StatusNotifierItem*>(data);
          // A watcher that appears (a panel started or restarted) knows nothing of the item yet.
          self.watcher_present_ = true;
          self.registered_ = false;
          self.host_present_ = false;
          // update_shown is not called here; the result comes once register_with_watcher and
          // ask_for_host have answered.
          register_with_watcher(self);
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto& self = *static_cast<StatusNotifierItem*>(data);
          self.watcher_present_ = false;
          self.registered_ = false;
          self.host_present_ = false;
          update_shown(self);
        },
        &self, nullptr);
  }
};

// Takes a reference on the connection, dropped in the destructor, so the connection lives at least
// as long as the item.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* connection, Look look, Handlers handlers)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
      look_(std::move(look)),
      handlers_(std::move(handlers)),
      cancellable_(g_cancellable_new()) {}

Expected<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(GDBusConnection* connection, Look look,
                                                                         Handlers handlers) {
  // Each failure below returns before anything is exported, or lets the unique_ptr's destructor
  // undo what was exported.
  if (!connection) return failure("no session bus");
  GDBusNodeInfo* info = introspection();
  if (!info) return failure("the status notifier's interface description does not parse");
  std::unique_ptr<StatusNotifierItem> self(new StatusNotifierItem(connection, std::move(look), std::move(handlers)));

  // Static because GDBus keeps pointers to the tables for as long as the objects stay registered.
  static const GDBusInterfaceVTable item_table{&Impl::item_call, &Impl::item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_table{&Impl::menu_call, &Impl::menu_property, nullptr, {}};
  platform::GErrorHolder error;
  self->item_registration_ = g_dbus_connection_register_object(
      connection, status_notifier_item_path, g_dbus_node_info_lookup_interface(info, item_interface), &item_table,
      self.get(), nullptr, error.out());
  // The menu is registered only after the item succeeded; both share one error holder, so the
  // message belongs to whichever registration failed.
  if (self->item_registration_ != 0) {
    self->menu_registration_ = g_dbus_connection_register_object(
        connection, status_notifier_menu_path, g_dbus_node_info_lookup_interface(info, menu_interface),
        &menu_table, self.get(), nullptr, error.out());
  }
  // On failure, self is destroyed on return and its destructor unregisters whatever had succeeded.
  if (self->item_registration_ == 0 || self->menu_registration_ == 0) {
    return failure("cannot export the tray icon on the session bus: " + error.text());
  }

  // The name the protocol suggests; a watcher is told the unique name when it cannot be had.
  const std::string wanted_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  // Synchronous, with a 5-second timeout; a failed call leaves answer at 0, which counts as not
  // owned.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", wanted_name.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  guint32 answer = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
  }
  // Any other answer, such as the name already being taken, falls back to the unique name below.
  const bool owned = answer == 1 /* primary owner */ || answer == 4 /* already owner */;
  const char* unique = g_dbus_connection_get_unique_name(connection);
  self->owns_name_ = owned;
  // owns_name_ also tells the destructor whether there is a name to release.
  self->service_name_ = owned ? wanted_name : (unique ? unique : "");
  if (self->service_name_.empty()) return failure("the session bus gave the tray icon no name");

  // Started last, because registration sends service_name_, which must already be set.
  Impl::watch_for_watcher(*self);
  return self;
}

StatusNotifierItem::~StatusNotifierItem() {
  // Cancelling first makes every pending call's callback return before reading the item, which is
  // about to be freed.
  g_cancellable_cancel(cancellable_);
  if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
  if (host_signal_) g_dbus_connection_signal_unsubscribe(connection_, host_signal_);
  if (item_registration_) g_dbus_connection_unregister_object(connection_, item_registration_);
  if (menu_registration_) g_dbus_connection_unregister_object(connection_, menu_registration_);
  // The release is sent without a callback or cancellable, so nothing refers back to the freed
  // item.
  if (owns_name_) {
    // The watcher sees the name go and drops the item from its panel at once.
    g_dbus_connection_call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReleaseName", g_variant_new("(s)", service_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
  // Released last: the unsubscribe, unregister and release calls above all still use the
  // connection.
  g_object_unref(cancellable_);
  g_object_unref(connection_);
}

void StatusNotifierItem::set_image(TrayImage image) {
  look_.image = std::move(image);
  // NewIcon has no arguments; hosts respond by reading IconPixmap again.
  Impl::emit(*this, status_notifier_item_path, item_interface, "NewIcon", nullptr);
}

void StatusNotifierItem::set_tooltip(std::string text) {
  look_.tooltip = std::move(text);
  // Hosts respond to NewToolTip by reading the ToolTip property again.
  Impl::emit(*this, status_notifier_item_path, item_interface, "NewToolTip", nullptr);
}

void StatusNotifierItem::set_menu(TrayMenu menu) {
  // Replacing the menu invalidates the item pointers in earlier MenuEntry values; menu_ids_ is
  // kept, so surviving items keep their numbers.
  look_.menu = std::move(menu);
  ++menu_revision_;
  // Parent 0 tells hosts that the whole menu from the root changed under the new revision.
  Impl::emit(*this, status_notifier_menu_path, menu_interface, "LayoutUpdated",
             g_variant_new("(ui)", menu_revision_, 0));
}

}  // namespace vexo
