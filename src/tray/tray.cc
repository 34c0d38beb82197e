/*
 * Draws the tray lamp icon, builds the tray tooltip and menu from the health state and the lines
 * held in Shared, and answers tray, menu and window events. Menu choices other than open and quit
 * bring up the main window and pass the choice's id to the page as an "action" event. Closing the
 * window only hides it, so the process keeps running until Quit. Autostart registers the
 * executable with --tray and records the preference in settings.json.
 */
#include "tray/tray.h"

#include <cmath>
#include <iostream>

#include "state/shared.h"
#include "state/stored_files.h"
#include "json/json.h"

namespace vexo {
namespace {

struct Rgb {
  std::uint8_t red, green, blue;
};

// The grey case and any value outside the enumerators both reach the final return.
Rgb lamp_colour(Lamp lamp) {
  switch (lamp) {
    case Lamp::green:
      return {59, 227, 127};
    case Lamp::red:
      return {255, 95, 82};
    case Lamp::grey:
      break;
  }
  return {154, 155, 152};
}

// Integer scaling to 55 percent, rounded down: for example, 255 * 55 / 100 = 14025 / 100 gives
// 140.
std::uint8_t ring_channel(std::uint8_t channel) { return static_cast<std::uint8_t>(channel * 55 / 100); }

// The return after the switch covers values outside the enumerators.
std::string_view reason_text(HealthReason reason) {
  switch (reason) {
    case HealthReason::checking:
      return "checking the server";
    case HealthReason::ok:
      return "";  // carries the version; see tray_tooltip
    case HealthReason::unreachable:
      return "server not answering";
    case HealthReason::tls:
      return "server certificate not signed by the pinned CA";
    case HealthReason::instance_changed:
      return "a different server instance";
    case HealthReason::bad_response:
      return "unexpected answer from the server";
    case HealthReason::pin_mismatch:
      return "the server's CA does not match its fingerprint";
    case HealthReason::fingerprint_changed:
      return "the server's CA fingerprint changed";
  }
  return "checking the server";
}

TrayMenuItem item(std::string id, std::string label, bool enabled = true) {
  return {TrayMenuItem::Kind::item, std::move(id), std::move(label), enabled};
}

// A separator has an empty id and label, so on_tray_menu ignores it.
TrayMenuItem separator() { return {TrayMenuItem::Kind::separator, "", "", true}; }

}  // namespace

// Fills a 32x32 RGBA image, 4 bytes per pixel and 4096 bytes in all, row by row from the top-left.
std::array<std::uint8_t, 4096> draw_lamp_icon(Lamp lamp) {
  const Rgb full = lamp_colour(lamp);
  const Rgb ring{ring_channel(full.red), ring_channel(full.green), ring_channel(full.blue)};
  std::array<std::uint8_t, 4096> pixels{};
  std::size_t at = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Single precision throughout, so the rim's alpha values come out the same everywhere.
      const float dx = (static_cast<float>(x) + 0.5f) - 16.0f;
      const float dy = (static_cast<float>(y) + 0.5f) - 16.0f;
      // Distance from the pixel's centre to the image centre at (16, 16).
      const float distance = std::sqrt(dx * dx + dy * dy);
      // Pixels within radius 13 use the full colour; those farther out use the darker ring colour.
      const Rgb& colour = distance <= 13.0f ? full : ring;
      // Alpha falls linearly from opaque at distance 14 to clear at 15: at 14.5 it is 0.5, which
      // gives 127 after scaling and truncation.
      float alpha = (14.5f - distance) + 0.5f;
      alpha = std::fmin(std::fmax(alpha, 0.0f), 1.0f) * 255.0f;
      alpha = std::fmin(std::fmax(alpha, 0.0f), 255.0f);
      pixels[at++] = colour.red;
      pixels[at++] = colour.green;
      pixels[at++] = colour.blue;
      pixels[at++] = static_cast<std::uint8_t>(alpha);
    }
  }
  return pixels;
}

TrayImage lamp_image(Lamp lamp) {
  const auto pixels = draw_lamp_icon(lamp);
  return TrayImage{std::vector<std::uint8_t>(pixels.begin(), pixels.end()), 32, 32};
}

std::string tray_tooltip(const HealthState& health) {
  std::string text = "Morvantide Ro · ";
  if (health.reason == HealthReason::ok) {
    return text + "server running (" + health.version.value_or("?") + ")";
  }
  return text + std::string(reason_text(health.reason));
}

// The App argument is not used. The server line is disabled, so it shows status but cannot be
// chosen, and the setup entry with its separator appears only when setup_line is set.
Expected<TrayMenu> build_tray_menu(App&, const std::optional<std::string>& setup_line,
                                   std::string_view status_text) {
  TrayMenu menu;
  if (setup_line) {
    menu.push_back(item("setup", *setup_line));
    menu.push_back(separator());
  }
  menu.push_back(item("open", "Open Morvantide Ro"));
  menu.push_back(item("web", "Open web app (signed in)"));
  menu.push_back(item("qr", "Plant QR…"));
  menu.push_back(item("people", "People & invites"));
  menu.push_back(item("backup", "Backup now"));
  menu.push_back(item("settings", "Settings…"));
  menu.push_back(separator());
  menu.push_back(item("server", std::string(status_text), false));
  menu.push_back(separator());
  menu.push_back(item("quit", "Quit"));
  return menu;
}

void rebuild_tray_menu(App& app) {
  std::optional<std::string> setup_line;
  std::string status_line;
  {
    auto shared = lock_shared(app);
    setup_line = shared->setup_line;
    status_line = shared->status_line;
  }
  TrayIcon* tray = tray_lamp(app);
  if (!tray) return;
  auto menu = build_tray_menu(app, setup_line, status_line);
  if (!menu) {
    std::cerr << "could not rebuild the tray menu: " << menu.error() << std::endl;
    return;
  }
  // The old menu stays when the new one cannot be put in place; nothing the user can act on.
  (void)tray->set_menu(std::move(*menu));
}

TrayIcon* tray_lamp(App& app) { return app.shell().tray_by_id(tray_icon_id); }

// Ids not listed here, including the disabled server line, do nothing.
void on_tray_menu(App& app, std::string_view item_id) {
  if (item_id == "open") {
    show_main_window(app);
  } else if (item_id == "quit") {
    app.shell().exit(0);
  } else if (item_id == "web" || item_id == "qr" || item_id == "setup" || item_id == "backup" ||
             item_id == "people" || item_id == "settings") {
    show_main_window(app);
    // The page decides what each choice does; the window is already up if the event is lost.
    (void)app.shell().emit("action", json::quote(item_id));
  }
}

// Only the release of a left-button click opens the window.
void on_tray_icon(App& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::click && event.button == MouseButton::left &&
      event.state == MouseButtonState::up) {
    show_main_window(app);
  }
}

void on_window_event(Window& window, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::close_requested) return;
  // Closing only hides: the Assistant lives on in the tray until "Quit".
  event.prevent_close = true;
  (void)window.hide();
}

void show_main_window(App& app) {
  Window* window = app.shell().window_by_label(main_window_label);
  if (!window) return;
  // Each step is tried even when the one before failed.
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

Status enable_autostart(App& app) {
  auto path = app.shell().executable_path();
  if (!path) return failure(path.error());
  // The path is quoted so that a path containing spaces stays a single command, and "--tray" is
  // passed as its argument.
  AutostartEntry entry{std::string(product_name), "\"" + *path + "\"", {"--tray"}};
  return app.shell().autostart_enable(entry);
}

// Goes through update_settings, so the other keys survive and a concurrent settings change cannot
// be lost.
Status save_autostart_pref(const std::filesystem::path& folder, bool value) {
  return update_settings(folder, [value](Settings& settings) { settings.autostart = value; });
}

}  // namespace vexo
