/*
 * Tests query_unit_state_over_bus and read_unit_state against a fake systemd on a private
 * GTestDBus daemon, which each test installs as the system bus through $DBUS_SYSTEM_BUS_ADDRESS.
 * FakeSystemd serves GetUnit, LoadUnit and the unit properties from its own thread and main
 * context. Its constructor returns only after the objects are registered and the systemd name has
 * been requested, and its destructor stops the loop and joins, which gives up the name. The
 * connection cached in connect_bus lives on across tests, so these tests also exercise
 * reconnecting when the address changes.
 */
#include "platform/systemd_dbus.h"

#include <gio/gio.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace vexo::platform {
namespace {

// Introspection data for the only two manager methods the code calls; both take a unit name and
// return an object path.
constexpr const char* manager_xml = R"(<node>
  <interface name="org.freedesktop.systemd1.Manager">
    <method name="GetUnit"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <method name="LoadUnit"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
</node>)";
// The three read-only string properties that unit_property asks for; the get_property handler
// below serves them.
constexpr const char* unit_xml = R"(<node>
  <interface name="org.freedesktop.systemd1.Unit">
    <property name="LoadState" type="s" access="read"/>
    <property name="ActiveState" type="s" access="read"/>
    <property name="SubState" type="s" access="read"/>
  </interface>
</node>)";

// A unit as the fake systemd holds it: `held` units answer GetUnit, the others only LoadUnit.
struct FakeUnit {
  // False makes GetUnit answer NoSuchUnit for this unit, which forces the LoadUnit path.
  bool held = true;
  UnitState state;
};

// A stand-in for systemd on a private bus of its own: the manager's GetUnit and LoadUnit and the
// three properties of each unit, served from a thread of its own. Units it does not know answer
// NoSuchUnit; `deny` makes every manager call fail with AccessDenied.
class FakeSystemd {
 public:
  // Blocks on ready_ until serve sets ready_flag_, so a query made right after construction finds
  // the objects in place.
  FakeSystemd(std::string address, std::map<std::string, FakeUnit> units, bool deny = false)
      : address_(std::move(address)), units_(std::move(units)), deny_(deny) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return ready_flag_; });
  }
  // loop_ was set before the constructor returned, so it is valid here. When the loop ends, serve
  // closes its connection, and the bus daemon releases the name for the next fake.
  ~FakeSystemd() {
    g_main_loop_quit(loop_);
    thread_.join();
  }

 private:
  // Every character that is not a letter or a digit becomes _2e; for example, vexo.service gives
  // /org/freedesktop/systemd1/unit/vexo_2eservice.
  static std::string path_of(const std::string& name) {
    std::string path = "/org/freedesktop/systemd1/unit/";
    for (char c : name) path += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : "_2e";
    return path;
  }

  // Pushing a new thread-default context before connecting and registering makes GIO dispatch this
  // connection's incoming calls on this thread, inside the loop run below.
  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* manager = g_dbus_node_info_new_for_xml(manager_xml, nullptr);
    GDBusNodeInfo* unit = g_dbus_node_info_new_for_xml(unit_xml, nullptr);
    // Static because GIO keeps the vtable pointer for as long as the object is registered. The
    // lambdas capture nothing, so they convert to plain function pointers and reach the fake
    // through data.
    static const GDBusInterfaceVTable manager_vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeSystemd*>(data);
          const gchar* name = nullptr;
          g_variant_get(parameters, "(&s)", &name);
          // One handler serves both methods: LoadUnit finds every known unit, while GetUnit finds
          // only held ones.
          const bool get = std::string(g_dbus_method_invocation_get_method_name(invocation)) == "GetUnit";
          if (self->deny_) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "not for you");
            return;
          }
          auto found = self->units_.find(name);
          if (found == self->units_.end() || (get && !found->second.held)) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.systemd1.NoSuchUnit",
                                                       "no such unit");
            return;
          }
          g_dbus_method_invocation_return_value(invocation,
                                                g_variant_new("(o)", path_of(found->first).c_str()));
        },
        nullptr, nullptr, {}};
    // Only get_property is set; method calls and setters on unit objects are not served.
    static const GDBusInterfaceVTable unit_vtable = {
        nullptr,
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* property, GError** error,
           gpointer data) -> GVariant* {
          auto* self = static_cast<FakeSystemd*>(data);
          // The unit is found by comparing paths. Any property name other than LoadState or
          // ActiveState is served SubState.
          for (const auto& [name, held] : self->units_) {
            if (path_of(name) != path) continue;
            const std::string_view wanted = property;
            const std::string& value = wanted == "LoadState"     ? held.state.load_state
                                       : wanted == "ActiveState" ? held.state.active_state
                                                                 : held.state.sub_state;
            return g_variant_new_string(value.c_str());
          }
          g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "no such object");
          return nullptr;
        },
        nullptr, {}};
    g_dbus_connection_register_object(connection, "/org/freedesktop/systemd1", manager->interfaces[0],
                                      &manager_vtable, this, nullptr, nullptr);
    // Only known units get an object, so reading from any other path finds nothing.
    for (const auto& [name, held] : units_) {
      g_dbus_connection_register_object(connection, path_of(name).c_str(), unit->interfaces[0], &unit_vtable, this,
                                        nullptr, nullptr);
    }
    // The fake of an earlier test may still hold the name for a moment after it went away.
    for (int attempt = 0; attempt < 200; ++attempt) {
      // Asks the daemon for the systemd name and retries every 10 ms, up to 200 times, until the
      // answer is primary owner. Without the name, every query would read as unreachable.
      GVariant* owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.freedesktop.systemd1", 4u),
                                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      guint32 answer = 0;
      if (owned) {
        g_variant_get(owned, "(u)", &answer);
        g_variant_unref(owned);
      }
      if (answer == 1) break;  // the primary owner
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
      std::lock_guard lock(mutex_);
      ready_flag_ = true;
    }
    ready_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_dbus_node_info_unref(manager);
    g_dbus_node_info_unref(unit);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::string address_;
  std::map<std::string, FakeUnit> units_;
  bool deny_ = false;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool ready_flag_ = false;
};

// One private bus daemon for the whole suite, named as the system bus.
class SystemdBusTest : public ::testing::Test {
 protected:
  // One daemon for the whole suite. Each FakeSystemd connects to it and takes the systemd name for
  // the length of one test.
  static void SetUpTestSuite() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  // Setting the address again before each test undoes any change an earlier test made to it.
  void SetUp() override { ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address().c_str(), 1); }
  void TearDown() override { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
  static std::string address() { return g_test_dbus_get_bus_address(bus_); }

  static GTestDBus* bus_;
};
GTestDBus* SystemdBusTest::bus_ = nullptr;

// With no fake yet, the daemon reports that no one owns the systemd name, so the result is
// unreachable. A socket that does not exist makes the connect itself fail: the cached connection
// is dropped because the address changed, and no new one is made.
TEST_F(SystemdBusTest, NoSystemdOrNoBusIsUnreachable) {
  // A bus on which nobody is systemd.
  auto nobody = query_unit_state_over_bus("vexo.service");
  ASSERT_FALSE(nobody.has_value());
  EXPECT_EQ(nobody.error().kind, UnitBusFailure::Kind::unreachable) << nobody.error().text;

  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vexo-test-bus", 1);
  auto no_bus = query_unit_state_over_bus("vexo.service");
  ASSERT_FALSE(no_bus.has_value());
  EXPECT_EQ(no_bus.error().kind, UnitBusFailure::Kind::unreachable) << no_bus.error().text;

  // Back on a bus with systemd, the next call reads again.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address().c_str(), 1);
  // The fake is created only after the address is restored; the successful read shows that
  // connect_bus built a new connection.
  FakeSystemd systemd(address(), {{"vexo.service", {true, {"loaded", "activating", "start"}}}});
  auto state = query_unit_state_over_bus("vexo.service");
  ASSERT_TRUE(state.has_value()) << state.error().text;
  EXPECT_EQ(state->active_state, "activating");
}

TEST_F(SystemdBusTest, ReadsTheUnitsStates) {
  FakeSystemd systemd(address(), {
                                     {"vexo.service", {true, {"loaded", "active", "running"}}},
                                     {"stopped.service", {false, {"loaded", "inactive", "dead"}}},
                                     {"gone.service", {false, {"not-found", "inactive", "dead"}}},
                                 });
  struct Case {
    std::string unit;
    UnitState expected;
  };
  // These four units cover all the paths: vexo uses GetUnit; stopped is found by LoadUnit; gone is
  // found by LoadUnit, which reports not-found itself; absent gets NoSuchUnit twice and uses the
  // made-up state.
  const Case cases[] = {
      {"vexo.service", {"loaded", "active", "running"}},
      // Not held at the moment: LoadUnit brings it in.
      {"stopped.service", {"loaded", "inactive", "dead"}},
      {"gone.service", {"not-found", "inactive", "dead"}},
      // Not known and not loadable at all: the state systemd shows for a missing unit file.
      {"absent.service", {"not-found", "inactive", "dead"}},
  };
  for (const auto& test : cases) {
    auto state = query_unit_state_over_bus(test.unit);
    ASSERT_TRUE(state.has_value()) << test.unit << ": " << state.error().text;
    EXPECT_EQ(state->load_state, test.expected.load_state) << test.unit;
    EXPECT_EQ(state->active_state, test.expected.active_state) << test.unit;
    EXPECT_EQ(state->sub_state, test.expected.sub_state) << test.unit;
  }
  // The bus answers, so read_unit_state returns without starting systemctl.
  EXPECT_TRUE(read_unit_state("vexo.service").has_value());
}

// AccessDenied is a failed result, not unreachable, so read_unit_state fails without falling back
// to systemctl, even on a machine that runs systemd.
TEST_F(SystemdBusTest, RefusalIsAFailureNotAMissingUnit) {
  FakeSystemd systemd(address(), {{"vexo.service", {true, {"loaded", "active", "running"}}}}, /*deny=*/true);
  auto state = query_unit_state_over_bus("vexo.service");
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().kind, UnitBusFailure::Kind::failed) << state.error().text;
  EXPECT_FALSE(read_unit_state("vexo.service").has_value());
}

}  // namespace
}  // namespace vexo::platform
