#pragma once
// The tray lamp, its tooltip and menu, the window's show and close-to-tray behaviour, and
// autostart. setup_app (app/setup_app.h) puts them in place when the application is built.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "state/records.h"
#include "base/status.h"
#include "shell/shell.h"

namespace vexo {

class App;

inline constexpr std::string_view tray_icon_id = "lamp";
inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view product_name = "Morvantide Ro Assistant";

// 32 x 32 RGBA pixels of the lamp, row by row from the top.
std::array<std::uint8_t, 4096> draw_lamp_icon(Lamp lamp);
TrayImage lamp_image(Lamp lamp);
std::string tray_tooltip(const HealthState& health);

Expected<TrayMenu> build_tray_menu(App& app, const std::optional<std::string>& setup_line,
                                   std::string_view status_text);
void rebuild_tray_menu(App& app);
TrayIcon* tray_lamp(App& app);

void on_tray_menu(App& app, std::string_view item_id);
void on_tray_icon(App& app, const TrayIconEvent& event);
void on_window_event(Window& window, WindowEvent& event);
void show_main_window(App& app);

Status enable_autostart(App& app);
Status save_autostart_pref(const std::filesystem::path& folder, bool value);

}  // namespace vexo
