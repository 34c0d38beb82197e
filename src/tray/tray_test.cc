/*
 * Tests for the tray: the lamp's pixels, the tooltip for each health reason, the menu with and
 * without the setup line, the menu, icon and window handlers, and what setup_app builds, autostart
 * and its saved preference included. Most tests run against a FakeShell, whose fields they read
 * back for window calls, emitted events, the tray spec and the autostart entry, and a HeldRuntime
 * that queues jobs without running them, so the job count shows whether start-up reached the
 * watcher. AutostartFixture adds a temporary data folder whose settings.json the tests write
 * before setup_app and read after it.
 */
#include "tray/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/setup_app.h"
#include "state/shared.h"
#include "state/stored_files.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace vexo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakeShell;
using testing::TempDir;

// Keeps the jobs it is given instead of running them, so setup_app's watcher never starts.
class HeldRuntime : public Runtime {
 public:
  // Both forms only queue the job; none ever runs, and tests read jobs.size() to see how many were
  // handed over.
  void spawn(std::function<void()> job) override { jobs.push_back(std::move(job)); }
  void spawn_blocking(std::function<void()> job) override { jobs.push_back(std::move(job)); }
  std::vector<std::function<void()>> jobs;
};

struct TrayFixture : ::testing::Test {
  // The data folder defaults to none, and AutostartFixture passes one; shell and runtime are
  // members already built when the body hands them to the App.
  explicit TrayFixture(std::optional<std::filesystem::path> data_dir = std::nullopt) {
    Shared shared;
    shared.data_dir = std::move(data_dir);
    app = std::make_unique<App>(std::move(shared), shell, runtime);
  }
  // Flattens the tray menu to its ids, writing each separator as "-" because separators carry an
  // empty id; it reads shell.tray, so the icon must have been built by setup_app first.
  std::vector<std::string> menu_ids() {
    std::vector<std::string> ids;
    for (const auto& item : shell.tray->menu) {
      ids.push_back(item.kind == TrayMenuItem::Kind::separator ? "-" : item.id);
    }
    return ids;
  }
  FakeShell shell;
  HeldRuntime runtime;
  std::unique_ptr<App> app;
};

// ---- The lamp --------------------------------------------------------------------------------

struct Pixel {
  int x, y;
  bool full_colour;
  int alpha;
};

// For each lamp colour: disc pixels take the full colour, ring and edge pixels the darker ring
// colour, and the fading edge is only partly opaque (alpha 125).
TEST(DrawLampIcon, ProducesTheDiscTheRingAndTheFadeExactly) {
  const struct {
    Lamp lamp;
    std::array<int, 3> full, ring;
  } lamps[] = {
      {Lamp::green, {59, 227, 127}, {32, 124, 69}},
      {Lamp::grey, {154, 155, 152}, {84, 85, 83}},
      {Lamp::red, {255, 95, 82}, {140, 52, 45}},
  };
  // The distances in the comments are from the icon's centre, so (16,1) and (16,2) lie one pixel
  // apart on the same column; all four corners must be fully transparent.
  const Pixel pixels[] = {
      {16, 1, false, 125},  // distance 14.51: the fading edge
      {16, 2, false, 255},  // 13.51: the opaque ring
      {3, 16, true, 255},   // 12.51: inside the disc
      {16, 16, true, 255},  {0, 0, false, 0}, {31, 0, false, 0}, {0, 31, false, 0}, {31, 31, false, 0},
  };
  for (const auto& lamp : lamps) {
    const auto icon = draw_lamp_icon(lamp.lamp);
    ASSERT_EQ(icon.size(), 4096u);
    for (const auto& pixel : pixels) {
      SCOPED_TRACE(::testing::Message() << "lamp " << static_cast<int>(lamp.lamp) << " pixel " << pixel.x << ","
                                        << pixel.y);
      // RGBA bytes run row by row, so pixel (16,1) starts at (1*32+16)*4 = 192, and 32*32*4 gives
      // the 4096 bytes.
      const std::size_t at = (pixel.y * 32 + pixel.x) * 4;
      const auto& colour = pixel.full_colour ? lamp.full : lamp.ring;
      EXPECT_EQ(icon[at], colour[0]);
      EXPECT_EQ(icon[at + 1], colour[1]);
      EXPECT_EQ(icon[at + 2], colour[2]);
      EXPECT_EQ(icon[at + 3], pixel.alpha);
    }
  }
}

TEST(DrawLampIcon, IsSymmetricAroundTheCentre) {
  const auto icon = draw_lamp_icon(Lamp::green);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Pairs each pixel with its reflection through the centre, e.g. (0,0) with (31,31); only the
      // alpha bytes are compared.
      const std::size_t at = (y * 32 + x) * 4, mirrored = ((31 - y) * 32 + (31 - x)) * 4;
      ASSERT_EQ(icon[at + 3], icon[mirrored + 3]) << x << "," << y;
    }
  }
}

// ---- Tooltip and menu ------------------------------------------------------------------------

TEST(TrayTooltip, NamesEachReasonAndOnlyTheReason) {
  // Lamp and version vary where the text must not: an unreachable server reads the same with a
  // grey or a red lamp, and only the ok reason shows the version, with "(?)" when none is known.
  const struct {
    HealthReason reason;
    std::optional<std::string> version;
    Lamp lamp;
    std::string text;
  } cases[] = {
      {HealthReason::checking, {}, Lamp::grey, "Morvantide Ro · checking the server"},
      {HealthReason::ok, "3.4.1", Lamp::green, "Morvantide Ro · server running (3.4.1)"},
      {HealthReason::ok, {}, Lamp::green, "Morvantide Ro · server running (?)"},
      {HealthReason::unreachable, {}, Lamp::grey, "Morvantide Ro · server not answering"},
      {HealthReason::unreachable, "3.4.1", Lamp::red, "Morvantide Ro · server not answering"},
      {HealthReason::tls, {}, Lamp::red, "Morvantide Ro · server certificate not signed by the pinned CA"},
      {HealthReason::instance_changed, {}, Lamp::red, "Morvantide Ro · a different server instance"},
      {HealthReason::bad_response, {}, Lamp::red, "Morvantide Ro · unexpected answer from the server"},
      {HealthReason::pin_mismatch, {}, Lamp::red, "Morvantide Ro · the server's CA does not match its fingerprint"},
      {HealthReason::fingerprint_changed, {}, Lamp::red, "Morvantide Ro · the server's CA fingerprint changed"},
  };
  for (const auto& entry : cases) {
    HealthState health;
    health.reason = entry.reason;
    health.version = entry.version;
    health.lamp = entry.lamp;
    EXPECT_EQ(tray_tooltip(health), entry.text);
  }
}

TEST_F(TrayFixture, MenuHasTheFixedItemsAndTheSetupLineOnlyWhenGiven) {
  auto plain = build_tray_menu(*app, std::nullopt, "Server: checking…");
  ASSERT_TRUE(plain);
  // The server line is the only disabled item; it shows the status text passed in.
  const TrayMenu expected_tail = {
      {TrayMenuItem::Kind::item, "open", "Open Morvantide Ro", true},
      {TrayMenuItem::Kind::item, "web", "Open web app (signed in)", true},
      {TrayMenuItem::Kind::item, "qr", "Plant QR…", true},
      {TrayMenuItem::Kind::item, "people", "People & invites", true},
      {TrayMenuItem::Kind::item, "backup", "Backup now", true},
      {TrayMenuItem::Kind::item, "settings", "Settings…", true},
      {TrayMenuItem::Kind::separator, "", "", true},
      {TrayMenuItem::Kind::item, "server", "Server: checking…", false},
      {TrayMenuItem::Kind::separator, "", "", true},
      {TrayMenuItem::Kind::item, "quit", "Quit", true},
  };
  EXPECT_EQ(*plain, expected_tail);

  auto with_setup = build_tray_menu(*app, "Set up your plant · 2 of 8", "Server: running");
  ASSERT_TRUE(with_setup);
  // The setup line adds two entries in front, the setup item and a separator, so the server line
  // moves from index 7 to 9.
  ASSERT_EQ(with_setup->size(), expected_tail.size() + 2);
  EXPECT_EQ((*with_setup)[0], (TrayMenuItem{TrayMenuItem::Kind::item, "setup", "Set up your plant · 2 of 8", true}));
  EXPECT_EQ((*with_setup)[1].kind, TrayMenuItem::Kind::separator);
  EXPECT_EQ((*with_setup)[9].label, "Server: running");
  EXPECT_FALSE((*with_setup)[9].enabled);
}

TEST_F(TrayFixture, RebuildTakesBothLinesFromSharedAndDoesNothingWithoutTheIcon) {
  // setup_app has not built the icon yet, so the rebuild returns without touching the shell.
  rebuild_tray_menu(*app);  // no icon yet: nothing to do, nothing to fail

  ASSERT_TRUE(setup_app(*app, true));
  {
    // The lock is dropped at the end of this block, before rebuild_tray_menu reads both lines from
    // Shared.
    auto shared = lock_shared(*app);
    shared->setup_line = "Set up your plant · 3 of 8";
    shared->status_line = "Server: not answering";
  }
  rebuild_tray_menu(*app);
  EXPECT_THAT(menu_ids(), ElementsAre("setup", "-", "open", "web", "qr", "people", "backup", "settings", "-",
                                      "server", "-", "quit"));
  EXPECT_EQ(shell.tray->menu[9].label, "Server: not answering");

  lock_shared(*app)->setup_line.reset();
  rebuild_tray_menu(*app);
  EXPECT_EQ(menu_ids().front(), "open");
  // Only the two rebuilds after setup_app changed the menu; the one before it had no icon to
  // change.
  EXPECT_EQ(shell.tray->menu_changes, 2);
}

// ---- Menu, icon and window handlers ----------------------------------------------------------

TEST_F(TrayFixture, ActionItemsShowTheWindowAndTellThePage) {
  // Each action id must show the window and emit exactly one "action" event whose payload is the
  // id as a JSON string, so qr gives "qr" with its quotes.
  for (std::string id : {"web", "qr", "setup", "backup", "people", "settings"}) {
    shell.window->visible = false;
    shell.clear_events();
    on_tray_menu(*app, id);
    EXPECT_TRUE(shell.window->visible) << id;
    const auto events = shell.events("action");
    ASSERT_EQ(events.size(), 1u) << id;
    EXPECT_EQ(events[0].payload, "\"" + id + "\"");
  }
}

TEST_F(TrayFixture, OpenShowsRestoresAndFocusesWithoutAnEvent) {
  // Open only brings the window forward, as show, then unminimize, then set_focus, and emits
  // nothing.
  on_tray_menu(*app, "open");
  EXPECT_THAT(shell.window->calls, ElementsAre("show", "unminimize", "set_focus"));
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(TrayFixture, ServerItemAndUnknownIdsDoNothingAndQuitEndsWithZero) {
  on_tray_menu(*app, "server");
  // Ids match exactly: "Open" is not "open".
  on_tray_menu(*app, "Open");
  EXPECT_TRUE(shell.window->calls.empty());
  EXPECT_TRUE(shell.events().empty());
  // exit_code stays empty until quit asks the shell to exit.
  EXPECT_FALSE(shell.exit_code);

  on_tray_menu(*app, "quit");
  EXPECT_EQ(shell.exit_code, 0);
}

TEST_F(TrayFixture, AFailedEmitStillLeavesTheWindowShown) {
  // A failed emit of the action must not undo showing the window.
  shell.emit_error = "page gone";
  on_tray_menu(*app, "backup");
  EXPECT_TRUE(shell.window->visible);
}

TEST_F(TrayFixture, OnlyALeftButtonReleaseShowsTheWindow) {
  using Kind = TrayIconEvent::Kind;
  // Every other kind, button or state is ignored, a left press and a left double click included.
  const TrayIconEvent ignored[] = {
      {Kind::click, MouseButton::left, MouseButtonState::down},
      {Kind::click, MouseButton::right, MouseButtonState::up},
      {Kind::click, MouseButton::middle, MouseButtonState::up},
      {Kind::double_click, MouseButton::left, MouseButtonState::up},
      {Kind::enter, MouseButton::left, MouseButtonState::up},
      {Kind::move, MouseButton::left, MouseButtonState::up},
      {Kind::leave, MouseButton::left, MouseButtonState::up},
  };
  for (const auto& event : ignored) on_tray_icon(*app, event);
  EXPECT_TRUE(shell.window->calls.empty());

  on_tray_icon(*app, {Kind::click, MouseButton::left, MouseButtonState::up});
  EXPECT_TRUE(shell.window->visible);
}

TEST(OnWindowEvent, CloseIsPreventedAndHidesOtherEventsAreLeftAlone) {
  testing::FakeWindow window;
  window.visible = true;
  WindowEvent other{WindowEvent::Kind::other};
  on_window_event(window, other);
  EXPECT_FALSE(other.prevent_close);
  EXPECT_TRUE(window.visible);

  // Closing hides the window and sets prevent_close, so the window stays in place to be shown
  // again from the tray.
  WindowEvent close{WindowEvent::Kind::close_requested};
  on_window_event(window, close);
  EXPECT_TRUE(close.prevent_close);
  EXPECT_FALSE(window.visible);
}

TEST_F(TrayFixture, ShowMainWindowWithoutAWindowDoesNothing) {
  // Without a window the showing is skipped, yet the action event is still emitted.
  shell.window.reset();
  show_main_window(*app);  // must not crash
  on_tray_menu(*app, "setup");
  EXPECT_EQ(shell.events("action").size(), 1u);
}

// ---- setup_app -------------------------------------------------------------------------------

TEST_F(TrayFixture, SetupBuildsTheGreyLampShowsTheWindowAndStartsTheWatcher) {
  // false starts with the window shown; the lamp begins grey with the checking tooltip and the
  // plain menu, and the menu does not open on a left click, which goes to the icon handler.
  ASSERT_TRUE(setup_app(*app, false));
  ASSERT_TRUE(shell.tray_spec);
  EXPECT_EQ(shell.tray_spec->id, "lamp");
  EXPECT_FALSE(shell.tray_spec->menu_on_left_click);
  EXPECT_EQ(shell.tray_spec->image, lamp_image(Lamp::grey));
  EXPECT_EQ(shell.tray_spec->tooltip, "Morvantide Ro · checking the server");
  EXPECT_EQ(shell.tray_spec->menu, *build_tray_menu(*app, std::nullopt, "Server: checking…"));
  EXPECT_EQ(shell.window->calls.front(), "show");
  // One queued job, the watcher, held rather than started.
  EXPECT_EQ(runtime.jobs.size(), 1u);

  // The icon's handlers are wired to this Part's routines.
  shell.window->calls.clear();
  shell.tray_spec->on_menu("people");
  EXPECT_EQ(shell.events("action").at(0).payload, "\"people\"");
  shell.tray_spec->on_icon({TrayIconEvent::Kind::click, MouseButton::left, MouseButtonState::up});
  // Six calls, three for each time the window is shown, as with "open": once for the people action
  // and once for the left click.
  EXPECT_EQ(shell.window->calls.size(), 6u);
}

TEST_F(TrayFixture, SetupWithTheTrayFlagLeavesTheWindowHidden) {
  ASSERT_TRUE(setup_app(*app, true));
  EXPECT_TRUE(shell.window->calls.empty());
  EXPECT_EQ(runtime.jobs.size(), 1u);
}

TEST_F(TrayFixture, SetupFailsWithTheTrayIconsErrorAndGoesNoFurther) {
  // When the icon cannot be built, setup_app returns that error and skips the window, the watcher
  // and autostart.
  shell.tray_error = "no notification area";
  auto result = setup_app(*app, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no notification area");
  EXPECT_TRUE(shell.window->calls.empty());
  EXPECT_TRUE(runtime.jobs.empty());
  EXPECT_EQ(shell.autostart_enable_calls, 0);
}

// The folder comes first, so that it exists when the application is built with it.
struct FolderHolder {
  TempDir folder;
};

// Base classes are built in the order listed, so FolderHolder's TempDir exists before TrayFixture
// builds the App with a data folder under it.
struct AutostartFixture : FolderHolder, TrayFixture {
  AutostartFixture() : TrayFixture(folder.path() / "Morvantide Ro") {}
  void write_settings(std::string_view text) {
    std::filesystem::create_directories(folder.path() / "Morvantide Ro");
    std::ofstream(folder.path() / "Morvantide Ro" / "settings.json") << text;
  }
  // Reads back the saved autostart value; empty when none was saved.
  std::optional<bool> saved_preference() { return load_settings(folder.path() / "Morvantide Ro").autostart; }
};

TEST_F(AutostartFixture, FirstStartRegistersTheQuotedPathWithTrayAndSavesTrue) {
  // A settings file without autostart counts as a first start: autostart is turned on and true is
  // written, while port and the unknown key theme survive the rewrite.
  write_settings(R"({"port": 9000, "theme": "dark"})");
  ASSERT_TRUE(setup_app(*app, true));
  ASSERT_TRUE(shell.autostart);
  EXPECT_EQ(shell.autostart->name, "Morvantide Ro Assistant");
  // The command is the executable path in double quotes, with --tray passed as a separate
  // argument.
  EXPECT_EQ(shell.autostart->command, "\"/opt/morvantide/morvantide-ro-assistant\"");
  EXPECT_THAT(shell.autostart->arguments, ElementsAre("--tray"));
  EXPECT_EQ(saved_preference(), true);
  const Settings kept = load_settings(folder.path() / "Morvantide Ro");
  EXPECT_EQ(kept.port, 9000);
  EXPECT_TRUE(kept.other.contains("theme"));
}

TEST_F(AutostartFixture, PreferenceTrueRegistersAgainWithoutWriting) {
  write_settings(R"({"autostart": true})");
  // An unchanged write time after start-up shows that true was not written again.
  const auto before = std::filesystem::last_write_time(folder.path() / "Morvantide Ro" / "settings.json");
  ASSERT_TRUE(setup_app(*app, true));
  EXPECT_EQ(shell.autostart_enable_calls, 1);
  EXPECT_EQ(std::filesystem::last_write_time(folder.path() / "Morvantide Ro" / "settings.json"), before);
}

TEST_F(AutostartFixture, PreferenceFalseTouchesNothingEvenWithAnEntry) {
  write_settings(R"({"autostart": false})");
  // A stale entry that must be left exactly as it is.
  shell.autostart = AutostartEntry{"old", "\"/old/path\"", {"--tray"}};
  ASSERT_TRUE(setup_app(*app, true));
  EXPECT_EQ(shell.autostart_enable_calls, 0);
  EXPECT_EQ(shell.autostart->command, "\"/old/path\"");
  EXPECT_EQ(saved_preference(), false);
}

TEST_F(AutostartFixture, FailedRegistrationIsReportedAndNotSaved) {
  shell.autostart_error = "access denied";
  ::testing::internal::CaptureStderr();
  // The registration error goes to stderr and start-up still succeeds; nothing is saved, so the
  // preference stays empty as on a first start.
  ASSERT_TRUE(setup_app(*app, false));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("could not turn on autostart: access denied\n"));
  EXPECT_EQ(saved_preference(), std::nullopt);
  EXPECT_EQ(runtime.jobs.size(), 1u);  // start-up went on
}

TEST_F(AutostartFixture, FailedSaveIsReportedWithTheDataFolder) {
  // A file where the data folder should be: settings.json cannot be written.
  std::ofstream(folder.path() / "Morvantide Ro") << "in the way";
  ::testing::internal::CaptureStderr();
  // A plain file where the data folder should be makes settings.json unwritable; the message names
  // that folder, and the registration itself remains.
  ASSERT_TRUE(setup_app(*app, true));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("could not save autostart to " + (folder.path() / "Morvantide Ro").string() + ": "));
  EXPECT_TRUE(shell.autostart);
}

TEST_F(TrayFixture, WithoutADataFolderAutostartIsRegisteredOnEveryStartAndNeverSaved) {
  // With no data folder there is no preference to read or keep, so each start registers again.
  ASSERT_TRUE(setup_app(*app, true));
  EXPECT_EQ(shell.autostart_enable_calls, 1);
  EXPECT_TRUE(shell.autostart);
}

TEST(SaveAutostartPref, KeepsTheOtherSettings) {
  TempDir folder;
  // setup_task_id and the unknown key extra must survive the rewrite along with port.
  std::ofstream(folder.path() / "settings.json") << R"({"port": 8500, "setup_task_id": "wo-1", "extra": [1]})";
  ASSERT_TRUE(save_autostart_pref(folder.path(), false));
  const Settings settings = load_settings(folder.path());
  EXPECT_EQ(settings.autostart, false);
  EXPECT_EQ(settings.port, 8500);
  EXPECT_EQ(settings.setup_task_id, "wo-1");
  EXPECT_TRUE(settings.other.contains("extra"));
}

}  // namespace
}  // namespace vexo
