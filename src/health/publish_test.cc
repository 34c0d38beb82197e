/*
 * Tests publish_health against a fake shell. Each test builds an App over fresh shared state, and
 * the fixture also creates a tray icon. The tests then count icon, tooltip and menu changes on the
 * fake tray, read back the emitted "health" events and check the stored record and status line
 * under the lock.
 */
#include "health/publish.h"

#include <gtest/gtest.h>

#include "state/shared.h"
#include "tray/tray.h"
#include "support/fake_shell.h"

namespace vexo {
namespace {

using testing::FakeShell;
using testing::ThreadRuntime;

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<App>(Shared{}, shell, runtime);
    // The redraw counts in the first test start from this freshly created icon.
    ASSERT_TRUE(shell.create_tray_icon(TrayIconSpec{std::string(tray_icon_id), {}, "", {}, false, {}, {}}));
  }

  // Only lamp, reason and checked_at are set; checked_at changes between calls to show that it
  // alone neither redraws nor suppresses the event.
  HealthState record(Lamp lamp, HealthReason reason, std::uint64_t checked_at) {
    HealthState health;
    health.lamp = lamp;
    health.reason = reason;
    health.checked_at = checked_at;
    return health;
  }

  FakeShell shell;
  ThreadRuntime runtime;
  std::unique_ptr<App> app;
};

TEST_F(PublishTest, RedrawsOnlyOnAChangeOfLampOrReasonAndEmitsEveryTime) {
  publish_health(*app, record(Lamp::green, HealthReason::ok, 1));
  publish_health(*app, record(Lamp::green, HealthReason::ok, 2));
  // The second call differs only in checked_at, so the single redraw comes from the first call.
  EXPECT_EQ(shell.tray->icon_changes, 1);
  EXPECT_EQ(shell.tray->tooltip_changes, 1);
  EXPECT_EQ(shell.tray->image, lamp_image(Lamp::green));
  // At most one rebuild, because both calls yield the same status line.
  EXPECT_LE(shell.tray->menu_changes, 1);
  auto events = shell.events("health");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[1].payload.find("\"checked_at\":2"), std::string::npos);
  {
    auto shared = lock_shared(*app);
    EXPECT_EQ(shared->health->checked_at, 2u);
    EXPECT_EQ(shared->status_line, "Server: running");
  }

  // Same lamp, another reason: the tooltip names the reason, so the tray is redrawn.
  publish_health(*app, record(Lamp::grey, HealthReason::unreachable, 3));
  publish_health(*app, record(Lamp::grey, HealthReason::bad_response, 4));
  // Each grey record differs in reason from the stored one, so two more redraws make three.
  EXPECT_EQ(shell.tray->icon_changes, 3);
  EXPECT_EQ(shell.tray->tooltip_changes, 3);
  EXPECT_EQ(lock_shared(*app)->status_line, "Server: not answering");
  EXPECT_EQ(shell.events("health").size(), 4u);
}

TEST_F(PublishTest, WithoutATrayIconTheRecordIsStillStoredAndEmitted) {
  // A shell on which no tray icon was created, so no lamp is drawn.
  FakeShell bare;
  App without_tray(Shared{}, bare, runtime);
  publish_health(without_tray, record(Lamp::red, HealthReason::tls, 1));
  EXPECT_EQ(lock_shared(without_tray)->status_line, "Server: needs attention");
  EXPECT_EQ(bare.events("health").size(), 1u);
}

TEST_F(PublishTest, AFailedEmitLeavesTheStateUpdated) {
  // The emit fails, but the record and status line are stored before it runs.
  shell.emit_error = "window gone";
  publish_health(*app, record(Lamp::grey, HealthReason::checking, 1));
  auto shared = lock_shared(*app);
  ASSERT_TRUE(shared->health);
  EXPECT_EQ(shared->status_line, "Server: checking…");
}

}  // namespace
}  // namespace vexo
