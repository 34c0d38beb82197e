#pragma once
// The webview shell as the program's own code sees it: the window "main", the tray icon, events
// to the page, autostart, the opener and the application's lifetime.
//
// The GTK/WebKit implementation lives beside this header; tests use the recording fake of
// tests/support. Every method may be called from any thread: an implementation carries out work
// that touches the toolkit on the main thread. Handlers the shell calls back (menu choices, icon
// and window events, commands) run on the main thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace vexo {

struct TrayMenuItem {
  enum class Kind { item, separator };
  Kind kind = Kind::item;
  std::string id;
  std::string label;
  bool enabled = true;

  friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};
using TrayMenu = std::vector<TrayMenuItem>;

// 32 x 32 RGBA pixels, row by row from the top.
struct TrayImage {
  std::vector<std::uint8_t> rgba;
  int width = 32;
  int height = 32;

  friend bool operator==(const TrayImage&, const TrayImage&) = default;
};

enum class MouseButton { left, right, middle };
enum class MouseButtonState { up, down };
struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;
  MouseButtonState state = MouseButtonState::up;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Status set_icon(TrayImage image) = 0;
  virtual Status set_tooltip(std::string text) = 0;
  virtual Status set_menu(TrayMenu menu) = 0;
};

struct TrayIconSpec {
  std::string id;
  TrayImage image;
  std::string tooltip;
  TrayMenu menu;
  bool menu_on_left_click = false;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual Status show() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status hide() = 0;
};

struct WindowEvent {
  enum class Kind { close_requested, other };
  Kind kind = Kind::other;
  // Set by the handler to keep the window from closing.
  bool prevent_close = false;
};

// The start-at-sign-in registration: product name, the quoted executable path and its arguments.
struct AutostartEntry {
  std::string name;
  std::string command;
  std::vector<std::string> arguments;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Delivers the event `name` with a JSON payload to every page, hidden or not, in the order of
  // the calls; callable from any thread.
  virtual Status emit(std::string_view name, std::string payload_json) = 0;

  virtual Status create_tray_icon(TrayIconSpec spec) = 0;
  // The tray icon with this id, or nullptr. The icon lives as long as the shell.
  virtual TrayIcon* tray_by_id(std::string_view id) = 0;

  // The window with this label, or nullptr. The window lives as long as the shell.
  virtual Window* window_by_label(std::string_view label) = 0;

  virtual Status autostart_enable(const AutostartEntry& entry) = 0;
  virtual Expected<bool> autostart_is_enabled() = 0;
  virtual Status autostart_disable() = 0;

  // Opens an http: or https: URL in the default browser.
  virtual Status open_url(std::string_view url) = 0;

  // The full path of the running executable.
  virtual Expected<std::string> executable_path() = 0;

  // Ends the application with this exit code.
  virtual void exit(int code) = 0;

  // Runs `job` on the main thread, soon; callable from any thread.
  virtual void run_on_main_thread(std::function<void()> job) = 0;
};

}  // namespace vexo
