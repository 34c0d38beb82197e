// The tray icon as a StatusNotifierItem, read and clicked by a watcher and host of the tests' own
// on a private session bus: first the item by itself, then the real program's lamp against the
// HTTPS stand-in. Run by tests/e2e/session_bus.sh (a virtual display and a bus of its own).

#include "shell/status_notifier.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/standin_admin.h"
#include "support/standin_server.h"
#include "support/standin_world.h"
#include "support/status_notifier_host.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vexo {
namespace {

using testing::HostedMenuItem;
using testing::StatusNotifierHost;
using namespace std::chrono_literals;

constexpr auto deadline = 60s;
// The real program under the sanitizers on a busy machine starts and loads its page slowly.
constexpr auto program_deadline = 180s;

std::unique_ptr<StatusNotifierHost> start_host(bool take_name = true) {
  auto host = StatusNotifierHost::start(take_name);
  if (!host) {
    ADD_FAILURE() << host.error();
    return nullptr;
  }
  return std::move(*host);
}

// ---------------------------------------------------------------------------------------------
// The item by itself.

TrayImage two_pixels(std::uint8_t base) {
  TrayImage image;
  image.width = 2;
  image.height = 1;
  for (int i = 0; i < 8; ++i) image.rgba.push_back(static_cast<std::uint8_t>(base + 10 * i));
  return image;
}

TrayMenu sample_menu(std::string status) {
  return {
      {TrayMenuItem::Kind::item, "open", "Open Morvantide Ro", true},
      {TrayMenuItem::Kind::separator, "", "", true},
      {TrayMenuItem::Kind::item, "server", std::move(status), false},
      {TrayMenuItem::Kind::item, "snake", "a_b", true},
      {TrayMenuItem::Kind::item, "quit", "Quit", true},
  };
}

struct Recorder {
  std::vector<std::string> menu;
  std::vector<TrayIconEvent> icon;
  std::vector<bool> shown;
  int context_menus = 0;
};

std::unique_ptr<StatusNotifierItem> make_item(Recorder& recorder) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  StatusNotifierItem::Handlers handlers;
  handlers.on_menu = [&recorder](const std::string& id) { recorder.menu.push_back(id); };
  handlers.on_icon = [&recorder](const TrayIconEvent& event) { recorder.icon.push_back(event); };
  handlers.on_context_menu = [&recorder](int, int) { ++recorder.context_menus; };
  handlers.on_shown_changed = [&recorder](bool shown) { recorder.shown.push_back(shown); };
  auto item = StatusNotifierItem::create(
      bus,
      {"net.morvantide.ro.assistant", "Morvantide Ro Assistant", two_pixels(1),
       "Morvantide Ro · checking the server", sample_menu("Server: checking…")},
      std::move(handlers));
  if (bus) g_object_unref(bus);
  if (!item) {
    ADD_FAILURE() << item.error();
    return nullptr;
  }
  return std::move(*item);
}

std::vector<std::string> labels(const std::vector<HostedMenuItem>& items) {
  std::vector<std::string> texts;
  for (const auto& item : items) texts.push_back(item.separator ? "---" : item.label);
  return texts;
}

TEST(StatusNotifierItem, AHostReadsTheImageTooltipAndMenuAndSeesEachChange) {
  auto host = start_host();
  ASSERT_TRUE(host);
  Recorder recorder;
  auto item = make_item(recorder);
  ASSERT_TRUE(item);
  ASSERT_TRUE(host->wait_until([&] { return item->shown(); }, deadline));
  ASSERT_EQ(host->items().size(), 1u);
  EXPECT_EQ(host->items()[0].bus_name, item->service_name());
  EXPECT_EQ(item->service_name(), "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1");
  EXPECT_EQ(recorder.shown, std::vector<bool>{true});

  // ARGB32 in network byte order: alpha first, then red, green, blue.
  auto pixmap = host->icon_pixmap();
  ASSERT_TRUE(pixmap) << pixmap.error();
  EXPECT_EQ(pixmap->width, 2);
  EXPECT_EQ(pixmap->height, 1);
  EXPECT_EQ(pixmap->argb, (std::vector<std::uint8_t>{31, 1, 11, 21, 71, 41, 51, 61}));
  EXPECT_EQ(host->tooltip_title().value_or("?"), "Morvantide Ro · checking the server");
  EXPECT_EQ(host->string_property("Title").value_or("?"), "Morvantide Ro Assistant");
  EXPECT_EQ(host->string_property("Id").value_or("?"), "net.morvantide.ro.assistant");
  EXPECT_EQ(host->string_property("Status").value_or("?"), "Active");
  EXPECT_EQ(host->string_property("IconName").value_or("?"), "");

  auto layout = host->menu_layout();
  ASSERT_TRUE(layout) << layout.error();
  // An underscore would be a mnemonic; a literal one travels doubled.
  EXPECT_EQ(labels(*layout),
            (std::vector<std::string>{"Open Morvantide Ro", "---", "Server: checking…", "a__b", "Quit"}));
  EXPECT_FALSE((*layout)[2].enabled);
  EXPECT_TRUE((*layout)[4].enabled);

  item->set_image(two_pixels(100));
  item->set_tooltip("Morvantide Ro · server running (0.24.1)");
  item->set_menu(sample_menu("Server: running"));
  ASSERT_TRUE(host->wait_until(
      [&] { return host->new_icon_signals() == 1 && host->new_tooltip_signals() == 1 && host->layout_updates() == 1; },
      deadline));
  EXPECT_EQ(host->icon_pixmap()->argb, (std::vector<std::uint8_t>{130, 100, 110, 120, 170, 140, 150, 160}));
  EXPECT_EQ(host->tooltip_title().value_or("?"), "Morvantide Ro · server running (0.24.1)");
  EXPECT_EQ(host->menu_layout().value_or(std::vector<HostedMenuItem>{}).at(2).label, "Server: running");
}

TEST(StatusNotifierItem, ClicksAndActivationsReachTheHandlers) {
  auto host = start_host();
  ASSERT_TRUE(host);
  Recorder recorder;
  auto item = make_item(recorder);
  ASSERT_TRUE(item);
  ASSERT_TRUE(host->wait_until([&] { return item->shown(); }, deadline));

  auto before = host->menu_layout();
  ASSERT_TRUE(before);
  ASSERT_TRUE(host->click_menu("Quit"));
  ASSERT_TRUE(host->click_menu("Open Morvantide Ro"));
  // A greyed item does nothing, as in a menu the toolkit draws; an unknown one is an error.
  ASSERT_TRUE(host->click_menu("Server: checking…"));
  EXPECT_FALSE(host->click_menu_number(999));
  EXPECT_EQ(recorder.menu, (std::vector<std::string>{"quit", "open"}));

  // A click meant for the layout before a rebuild still reaches the same item.
  item->set_menu(sample_menu("Server: running"));
  ASSERT_TRUE(host->click_menu_number((*before)[4].number));
  EXPECT_EQ(recorder.menu.back(), "quit");
  EXPECT_EQ(host->menu_layout()->at(4).number, (*before)[4].number);

  ASSERT_TRUE(host->activate(10, 20));
  ASSERT_TRUE(host->secondary_activate(10, 20));
  ASSERT_EQ(recorder.icon.size(), 2u);
  EXPECT_EQ(recorder.icon[0].button, MouseButton::left);
  EXPECT_EQ(recorder.icon[0].state, MouseButtonState::up);
  EXPECT_EQ(recorder.icon[0].kind, TrayIconEvent::Kind::click);
  EXPECT_EQ(recorder.icon[1].button, MouseButton::middle);
}

TEST(StatusNotifierItem, FollowsAWatcherThatComesGoesAndComesBack) {
  auto host = start_host(/*take_name=*/false);
  ASSERT_TRUE(host);
  Recorder recorder;
  auto item = make_item(recorder);
  ASSERT_TRUE(item);
  // Without a watcher the item says at once that nobody shows it (the XEmbed icon's cue).
  ASSERT_TRUE(host->wait_until([&] { return !recorder.shown.empty(); }, deadline));
  EXPECT_EQ(recorder.shown, std::vector<bool>{false});

  ASSERT_TRUE(host->take_watcher_name());
  ASSERT_TRUE(host->wait_until([&] { return item->shown(); }, deadline));
  ASSERT_TRUE(host->release_watcher_name());
  ASSERT_TRUE(host->wait_until([&] { return !item->shown(); }, deadline));
  // A watcher that is there but reports no host does not show the item until a host arrives.
  host->set_host_registered(false);
  ASSERT_TRUE(host->take_watcher_name());
  ASSERT_TRUE(host->wait_until([&] { return host->registrations() == 2; }, deadline));
  host->set_host_registered(true);
  ASSERT_TRUE(host->wait_until([&] { return item->shown(); }, deadline));
  EXPECT_EQ(recorder.shown, (std::vector<bool>{false, true, false, true}));
}

// ---------------------------------------------------------------------------------------------
// The real program.

struct Rgb {
  int red, green, blue;
};
constexpr Rgb grey{154, 155, 152};
constexpr Rgb green{59, 227, 127};
constexpr Rgb red{255, 95, 82};

// The disc's centre in the lamp's colour, the ring's fading edge at column 16, row 1 in the 55 %
// colour with alpha 125, and a transparent corner.
bool lamp_is(StatusNotifierHost& host, Rgb colour) {
  auto pixmap = host.icon_pixmap();
  if (!pixmap || pixmap->width != 32 || pixmap->height != 32 || pixmap->argb.size() != 4096) return false;
  auto pixel = [&](int x, int y) {
    const std::size_t at = static_cast<std::size_t>(y * 32 + x) * 4;
    return std::array<int, 4>{pixmap->argb[at], pixmap->argb[at + 1], pixmap->argb[at + 2], pixmap->argb[at + 3]};
  };
  return pixel(16, 16) == std::array<int, 4>{255, colour.red, colour.green, colour.blue} &&
         pixel(16, 1) == std::array<int, 4>{125, colour.red * 55 / 100, colour.green * 55 / 100,
                                            colour.blue * 55 / 100} &&
         pixel(0, 0)[0] == 0;
}

std::string status_item(StatusNotifierHost& host) {
  auto layout = host.menu_layout();
  if (!layout) return "";
  for (const auto& item : *layout) {
    if (!item.enabled && !item.separator) return item.label;
  }
  return "";
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool window_visible() {
  FILE* pipe = popen("xdotool search --onlyvisible --name '^Morvantide Ro Assistant$' 2>/dev/null", "r");
  if (!pipe) return false;
  std::array<char, 64> line{};
  const bool found = std::fgets(line.data(), line.size(), pipe) != nullptr;
  pclose(pipe);
  return found;
}

constexpr const char* action_probe = R"js(
const bridge = window.__vexoBridge || (window.__vexoBridge = { settle() {}, event() {} });
const original = bridge.event.bind(bridge);
return await new Promise((resolve) => {
  bridge.event = (name, payload) => {
    original(name, payload);
    if (name === "action") resolve("action " + payload);
  };
});
)js";

class Program {
 public:
  // Starts the program with these arguments and this probe, in the home given, asking the
  // stand-in on `port`.
  Program(const std::filesystem::path& home, std::uint16_t port, std::vector<std::string> arguments = {"--tray"},
          std::string probe = action_probe)
      : home_(home) {
    const auto data = home / ".local/share/Morvantide Ro";
    std::filesystem::create_directories(data);
    std::ofstream(data / "settings.json") << "{\n  \"port\": " << port << ",\n  \"autostart\": false\n}\n";
    std::vector<std::string> variables = {"HOME=" + home.string(),
                                          "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                          "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                          "VEXO_SHELL_PROBE=" + probe};
    for (char** at = environ; *at; ++at) {
      const std::string_view entry = *at;
      const auto name = entry.substr(0, entry.find('=') + 1);
      if (name != "HOME=" && name != "XDG_DATA_HOME=" && name != "XDG_CONFIG_HOME=") variables.emplace_back(entry);
    }
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = VEXO_PROGRAM;
    std::vector<char*> argv{program.data()};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (home / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (home / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  bool ended() {
    if (status_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = status;
    return true;
  }
  std::optional<int> status() const { return status_; }
  std::string out() const { return read_text(home_ / "out"); }
  std::string err() const { return read_text(home_ / "err"); }

 private:
  std::filesystem::path home_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

TEST(StatusNotifierProgram, TheLampTooltipAndMenuFollowTheServerAndTheMenuActs) {
  auto server = testing::StandinServer::start();
  ASSERT_TRUE(server) << server.error();
  testing::StandinWorld world(**server);
  // A server that answers nonsense first: the grey lamp of an unexpected answer.
  (*server)->script("GET", "/api/health", testing::ScriptedReply::json(200, "{}"));

  // No panel yet when the program starts: the lamp goes to the XEmbed tray, and moves to the
  // StatusNotifier host that appears later.
  auto host = start_host(/*take_name=*/false);
  ASSERT_TRUE(host);
  testing::TempDir home;
  Program program(home.path(), (*server)->port());
  ASSERT_GT(program.pid(), 0);
  const std::string item_name = "org.kde.StatusNotifierItem-" + std::to_string(program.pid()) + "-1";
  ASSERT_TRUE(
      host->wait_until([&] { return host->name_has_owner(item_name) || program.ended(); }, program_deadline))
      << program.err();
  ASSERT_FALSE(program.ended()) << program.err();
  ASSERT_TRUE(host->take_watcher_name());
  ASSERT_TRUE(host->wait_until([&] { return !host->items().empty(); }, deadline));
  EXPECT_EQ(host->items().back().bus_name, item_name);
  EXPECT_EQ(host->string_property("Title").value_or("?"), "Morvantide Ro Assistant");

  auto lamp_tooltip_status = [&](Rgb colour, const std::string& tooltip, const std::string& status) {
    const bool reached = host->wait_until(
        [&] {
          return lamp_is(*host, colour) && host->tooltip_title().value_or("") == tooltip &&
                 status_item(*host) == status;
        },
        program_deadline, 250ms);
    if (!reached) {
      ADD_FAILURE() << "the lamp shows \"" << host->tooltip_title().value_or("?") << "\" and \"" << status_item(*host)
                    << "\"; the program said:\n"
                    << program.err();
    }
    return reached;
  };
  EXPECT_TRUE(lamp_tooltip_status(grey, "Morvantide Ro · unexpected answer from the server", "Server: not answering"));

  const int icons_before = host->new_icon_signals();
  const int tooltips_before = host->new_tooltip_signals();
  (*server)->clear_scripts();
  EXPECT_TRUE(lamp_tooltip_status(green, "Morvantide Ro · server running (0.24.1)", "Server: running"));
  EXPECT_GT(host->new_icon_signals(), icons_before);
  EXPECT_GT(host->new_tooltip_signals(), tooltips_before);

  ASSERT_TRUE((*server)->switch_to_new_ca());
  EXPECT_TRUE(lamp_tooltip_status(red, "Morvantide Ro · server certificate not signed by the pinned CA",
                                  "Server: needs attention"));

  auto layout = host->menu_layout();
  ASSERT_TRUE(layout) << layout.error();
  auto texts = labels(*layout);
  // The setup line leads only while the setup is unfinished and known.
  if (texts.size() == 12) texts.erase(texts.begin(), texts.begin() + 2);
  EXPECT_EQ(texts, (std::vector<std::string>{"Open Morvantide Ro", "Open web app (signed in)", "Plant QR…",
                                             "People & invites", "Backup now", "Settings…", "---",
                                             "Server: needs attention", "---", "Quit"}));

  // A left click shows the window that --tray kept hidden.
  EXPECT_FALSE(window_visible());
  ASSERT_TRUE(host->activate(0, 0));
  EXPECT_TRUE(host->wait_until(window_visible, program_deadline, 250ms)) << program.err();

  // An action item hands its id to the page; clicked again until the page's listener is in.
  EXPECT_TRUE(host->wait_until(
      [&] {
        if (program.out().find("vexo-probe:") != std::string::npos) return true;
        EXPECT_TRUE(host->click_menu("Plant QR…"));
        return host->wait_until([&] { return program.out().find("vexo-probe:") != std::string::npos; }, 1s);
      },
      program_deadline))
      << program.err();
  EXPECT_NE(program.out().find("vexo-probe: action qr"), std::string::npos) << program.out();

  // The greyed status line does nothing.
  ASSERT_TRUE(host->click_menu("Server: needs attention"));
  EXPECT_FALSE(program.ended());

  // A panel that restarts gets the item again.
  ASSERT_TRUE(host->release_watcher_name());
  ASSERT_TRUE(host->take_watcher_name());
  EXPECT_TRUE(host->wait_until([&] { return host->registrations() == 2; }, deadline));

  ASSERT_TRUE(host->click_menu("Quit"));
  ASSERT_TRUE(host->wait_until([&] { return program.ended(); }, program_deadline)) << program.err();
  ASSERT_TRUE(program.status());
  EXPECT_TRUE(WIFEXITED(*program.status()));
  EXPECT_EQ(WEXITSTATUS(*program.status()), 0) << program.err();
}

// How a plant's PC starts at sign-in: --tray, the window never shown, the plant not set up yet.
// The page behind the hidden window still hears the lamp and the session and reads the setup's
// facts, so the tray offers the setup line.
TEST(StatusNotifierProgram, ATrayStartOfAnUnfinishedPlantOffersTheSetupLine) {
  auto server = testing::StandinServer::start();
  ASSERT_TRUE(server) << server.error();
  testing::StandinWorld world(**server);
  testing::StandinAdmin admin(world);
  const auto administrator = admin.add_person("Administrator", "admin");
  const std::string invite = world.issue_invite({administrator.person_id, "admin", false});
  // The server does not answer properly until the page has asked for the records at its start,
  // so that the page can learn of the green lamp and the pairing only from the backend's events.
  (*server)->script("GET", "/api/health", testing::ScriptedReply::json(200, "{}"));

  auto host = start_host();
  ASSERT_TRUE(host);
  testing::TempDir home;
  Program program(home.path(), (*server)->port(), {"--tray", "--invite", invite}, "return \"page loaded\";");
  ASSERT_GT(program.pid(), 0);
  ASSERT_TRUE(host->wait_until(
      [&] { return program.out().find("vexo-probe: page loaded") != std::string::npos || program.ended(); },
      program_deadline))
      << program.err();
  ASSERT_FALSE(program.ended()) << program.err();

  (*server)->clear_scripts();
  const auto node_file = home.path() / ".local/share/Morvantide Ro/station-node.bin";
  ASSERT_TRUE(host->wait_until([&] { return std::filesystem::exists(node_file); }, program_deadline, 250ms))
      << program.err();

  const std::regex setup_line("Set up your plant · [0-7] of 8");
  std::vector<std::string> texts;
  const bool offered = host->wait_until(
      [&] {
        auto layout = host->menu_layout();
        texts = layout ? labels(*layout) : std::vector<std::string>{};
        return !texts.empty() && std::regex_match(texts.front(), setup_line);
      },
      30s, 250ms);
  EXPECT_TRUE(offered) << "the menu leads with \"" << (texts.empty() ? "" : texts.front()) << "\"; the program said:\n"
                       << program.err();
  EXPECT_FALSE(window_visible());
}

}  // namespace
}  // namespace vexo
