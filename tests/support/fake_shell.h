#pragma once
// A recording stand-in for the webview shell: it remembers every event, tray change and window
// call, so tests can assert what the program did without a display.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "shell/shell.h"

namespace vexo::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;  // compact JSON
};

class FakeTrayIcon : public TrayIcon {
 public:
  Status set_icon(TrayImage image) override;
  Status set_tooltip(std::string text) override;
  Status set_menu(TrayMenu menu) override;

  std::mutex mutex;
  TrayImage image;
  std::string tooltip;
  TrayMenu menu;
  int icon_changes = 0;
  int tooltip_changes = 0;
  int menu_changes = 0;
};

class FakeWindow : public Window {
 public:
  Status show() override;
  Status unminimize() override;
  Status set_focus() override;
  Status hide() override;

  std::mutex mutex;
  bool visible = false;
  std::vector<std::string> calls;  // "show", "unminimize", "set_focus", "hide" in order
};

class FakeShell : public Shell {
 public:
  FakeShell();

  Status emit(std::string_view name, std::string payload_json) override;
  Status create_tray_icon(TrayIconSpec spec) override;
  TrayIcon* tray_by_id(std::string_view id) override;
  Window* window_by_label(std::string_view label) override;
  Status autostart_enable(const AutostartEntry& entry) override;
  Expected<bool> autostart_is_enabled() override;
  Status autostart_disable() override;
  Status open_url(std::string_view url) override;
  Expected<std::string> executable_path() override;
  void exit(int code) override;
  void run_on_main_thread(std::function<void()> job) override;

  // Events recorded so far, optionally only those with this name.
  std::vector<RecordedEvent> events(std::string_view name = {}) const;
  void clear_events();

  // Knobs and records; lock `mutex` when touching them from a test while the program runs.
  mutable std::mutex mutex;
  std::vector<RecordedEvent> recorded_events;
  std::string emit_error;  // non-empty: emit fails with it
  std::unique_ptr<FakeTrayIcon> tray;
  std::unique_ptr<TrayIconSpec> tray_spec;
  std::string tray_error;  // non-empty: create_tray_icon fails with it
  std::unique_ptr<FakeWindow> window = std::make_unique<FakeWindow>();
  std::optional<AutostartEntry> autostart;
  std::string autostart_error;  // non-empty: enable/query/disable fail with it
  int autostart_enable_calls = 0;
  std::vector<std::string> opened_urls;
  std::string open_error;
  std::string executable = "/opt/morvantide/morvantide-ro-assistant";
  std::optional<int> exit_code;
};

// Runs every job at once on a thread of its own and lets a test wait for all of them to end.
class ThreadRuntime : public Runtime {
 public:
  ~ThreadRuntime() override;
  void spawn(std::function<void()> job) override;
  void spawn_blocking(std::function<void()> job) override;
  // Waits for every job started so far (and those they start) to end.
  void join_all();

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace vexo::testing
