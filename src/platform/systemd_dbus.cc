#include "platform/systemd_dbus.h"

#include <gio/gio.h>

#include <filesystem>
#include <mutex>

#include "platform/gerror.h"

namespace vexo::platform {
namespace {

constexpr const char* systemd_name = "org.freedesktop.systemd1";
constexpr const char* manager_path = "/org/freedesktop/systemd1";
constexpr const char* manager_interface = "org.freedesktop.systemd1.Manager";
constexpr const char* unit_interface = "org.freedesktop.systemd1.Unit";
// Per call; a hung service manager must not hold the watcher's turn for long.
constexpr int call_timeout_ms = 3000;

// Owns one GVariant reference and drops it on scope exit, so every early return releases the
// reply.
struct VariantHolder {
  GVariant* value = nullptr;
  ~VariantHolder() {
    if (value) g_variant_unref(value);
  }
};

// The program's own connection to the system bus, not GIO's shared one: that one ends the whole
// process when the bus goes away (exit-on-close), and a restarted bus must only cost one turn.
// It is made again when it closed or when the bus's address changed.
std::mutex bus_mutex;
GDBusConnection* bus = nullptr;
// The address the current connection was made for; it is compared with a fresh lookup on each
// call.
std::string bus_address;

// The address is looked up on every call, so a changed $DBUS_SYSTEM_BUS_ADDRESS takes effect at
// once. The mutex is held through the synchronous connect, so threads arriving together wait
// instead of each opening a connection. The caller gets its own reference and must unref it, which
// keeps the connection usable after another thread replaces the global one.
std::expected<GDBusConnection*, UnitBusFailure> connect_bus() {
  std::lock_guard lock(bus_mutex);
  GErrorHolder error;
  gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, error.out());
  if (!found) return std::unexpected(UnitBusFailure{UnitBusFailure::Kind::unreachable, error.text()});
  const std::string address = found;
  g_free(found);
  if (bus && (g_dbus_connection_is_closed(bus) || address != bus_address)) {
    g_object_unref(bus);
    bus = nullptr;
  }
  if (!bus) {
    // A plain address connection to a bus daemon has to authenticate and say Hello before it can
    // call anyone; these two flags make GIO do both.
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out());
    if (!bus) return std::unexpected(UnitBusFailure{UnitBusFailure::Kind::unreachable, error.text()});
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    bus_address = address;
  }
  return G_DBUS_CONNECTION(g_object_ref(bus));
}

bool names_missing_systemd(const std::string& remote) {
  return remote == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         remote == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

// The order matters: an unowned systemd name or a closed connection reads as unreachable. A closed
// connection is replaced on the next call because connect_bus checks is_closed. Anything else,
// such as AccessDenied or a timeout, is failed, with text like "GetUnit: ...".
UnitBusFailure failure_of(const GErrorHolder& error, std::string_view doing) {
  const std::string remote = error.remote_name();
  if (names_missing_systemd(remote)) return {UnitBusFailure::Kind::unreachable, "no systemd on the system bus"};
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CLOSED)) {
    return {UnitBusFailure::Kind::unreachable, "the system bus closed the connection"};
  }
  return {UnitBusFailure::Kind::failed, std::string(doing) + ": " + error.text()};
}

// GetUnit, or LoadUnit for a unit systemd does not hold at the moment. Empty when neither knows it.
std::expected<std::string, UnitBusFailure> unit_path(GDBusConnection* connection, std::string_view unit) {
  const std::string name(unit);
  // GetUnit answers only for units systemd holds, so NoSuchUnit moves on to LoadUnit. Any other
  // error stops at once. Two NoSuchUnit answers end the loop with an empty path.
  for (const char* method : {"GetUnit", "LoadUnit"}) {
    GErrorHolder error;
    VariantHolder reply{g_dbus_connection_call_sync(connection, systemd_name, manager_path, manager_interface, method,
                                                    g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(o)"),
                                                    G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, error.out())};
    if (reply.value) {
      const gchar* path = nullptr;
      // "&o" borrows the string inside the reply, so it is copied before reply releases the
      // variant.
      g_variant_get(reply.value, "(&o)", &path);
      return std::string(path);
    }
    if (error.remote_name() != "org.freedesktop.systemd1.NoSuchUnit") return std::unexpected(failure_of(error, method));
  }
  return std::string();
}

std::expected<std::string, UnitBusFailure> unit_property(GDBusConnection* connection, const std::string& path,
                                                         const char* property) {
  GErrorHolder error;
  VariantHolder reply{g_dbus_connection_call_sync(connection, systemd_name, path.c_str(),
                                                  "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", unit_interface, property),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms,
                                                  nullptr, error.out())};
  if (!reply.value) return std::unexpected(failure_of(error, std::string("reading ") + property));
  VariantHolder inner;
  // "(v)" hands out a new reference to the boxed value, which inner now owns. A value that is not
  // a string, for example a number, fails instead of being read.
  g_variant_get(reply.value, "(v)", &inner.value);
  if (!inner.value || !g_variant_is_of_type(inner.value, G_VARIANT_TYPE_STRING)) {
    return std::unexpected(UnitBusFailure{UnitBusFailure::Kind::failed, std::string(property) + " is not a text"});
  }
  return std::string(g_variant_get_string(inner.value, nullptr));
}

}  // namespace

std::expected<UnitState, UnitBusFailure> query_unit_state_over_bus(std::string_view unit) {
  auto connected = connect_bus();
  if (!connected) return std::unexpected(connected.error());
  GDBusConnection* connection = *connected;
  // The lambda collects every return path, so the connection reference from connect_bus is
  // released exactly once at the unref below.
  auto result = [&]() -> std::expected<UnitState, UnitBusFailure> {
    auto path = unit_path(connection, unit);
    if (!path) return std::unexpected(path.error());
    // A unit that neither GetUnit nor LoadUnit knows gets no property calls; its state is made up
    // the way systemd shows a missing unit.
    if (path->empty()) return UnitState{"not-found", "inactive", "dead"};
    UnitState state;
    for (auto [property, into] : {std::pair{"LoadState", &state.load_state},
                                  std::pair{"ActiveState", &state.active_state},
                                  std::pair{"SubState", &state.sub_state}}) {
      auto value = unit_property(connection, *path, property);
      if (!value) return std::unexpected(value.error());
      *into = std::move(*value);
    }
    return state;
  }();
  g_object_unref(connection);
  return result;
}

// Only an unreachable failure can lead to systemctl. A failed one, such as a refusal, returns its
// text without starting a process. When the fallback runs, its result or failure replaces the bus
// error entirely.
Expected<UnitState> read_unit_state(std::string_view unit) {
  auto over_bus = query_unit_state_over_bus(unit);
  if (over_bus) return std::move(*over_bus);
  if (over_bus.error().kind == UnitBusFailure::Kind::unreachable) {
    // The error_code form keeps is_directory from throwing; any error reads as "not a directory",
    // so there is no fallback.
    std::error_code ignored;
    // systemd's own test for "booted with systemd" (sd_booted).
    const bool runs_systemd = std::filesystem::is_directory("/run/systemd/system", ignored);
    bool named = false;
#ifdef VEXO_TEST_HOOKS
    // Test builds may name a fake systemctl where no systemd runs at all.
    named = systemctl_stand_in().has_value();
#endif
    if (runs_systemd || named) return query_unit_state(unit);
  }
  return failure(std::move(over_bus.error().text));
}

}  // namespace vexo::platform
