/*
 * Records what the program asks of the shell instead of doing it. Each FakeShell, FakeTrayIcon and
 * FakeWindow call takes its object's mutex, stores the new value or appends to a log, and returns
 * success unless a test has set the matching error knob. run_on_main_thread runs the job inline on
 * the caller's thread, so work sent to the main thread has finished when the call returns.
 * ThreadRuntime gives each spawned job its own thread and keeps the handles until join_all, which
 * the harnesses call before the App's shell and folders go away.
 */
#include "support/fake_shell.h"

namespace vexo::testing {

Status FakeTrayIcon::set_icon(TrayImage new_image) {
  std::lock_guard lock(mutex);
  image = std::move(new_image);
  ++icon_changes;
  return {};
}

Status FakeTrayIcon::set_tooltip(std::string text) {
  std::lock_guard lock(mutex);
  tooltip = std::move(text);
  ++tooltip_changes;
  return {};
}

Status FakeTrayIcon::set_menu(TrayMenu new_menu) {
  std::lock_guard lock(mutex);
  menu = std::move(new_menu);
  ++menu_changes;
  return {};
}

Status FakeWindow::show() {
  std::lock_guard lock(mutex);
  visible = true;
  calls.push_back("show");
  return {};
}

Status FakeWindow::unminimize() {
  std::lock_guard lock(mutex);
  calls.push_back("unminimize");
  return {};
}

Status FakeWindow::set_focus() {
  std::lock_guard lock(mutex);
  calls.push_back("set_focus");
  return {};
}

Status FakeWindow::hide() {
  std::lock_guard lock(mutex);
  visible = false;
  calls.push_back("hide");
  return {};
}

FakeShell::FakeShell() = default;

Status FakeShell::emit(std::string_view name, std::string payload_json) {
  std::lock_guard lock(mutex);
  // The event is not recorded when emit fails, so events() shows only what was delivered.
  if (!emit_error.empty()) return failure(emit_error);
  recorded_events.push_back({std::string(name), std::move(payload_json)});
  return {};
}

Status FakeShell::create_tray_icon(TrayIconSpec spec) {
  std::lock_guard lock(mutex);
  // A new call replaces any earlier icon, so tray_by_id finds only the latest one, and only by the
  // id its spec carried.
  if (!tray_error.empty()) return failure(tray_error);
  tray = std::make_unique<FakeTrayIcon>();
  tray->image = spec.image;
  tray->tooltip = spec.tooltip;
  tray->menu = spec.menu;
  tray_spec = std::make_unique<TrayIconSpec>(std::move(spec));
  return {};
}

TrayIcon* FakeShell::tray_by_id(std::string_view id) {
  std::lock_guard lock(mutex);
  if (!tray_spec || tray_spec->id != id) return nullptr;
  return tray.get();
}

Window* FakeShell::window_by_label(std::string_view label) {
  std::lock_guard lock(mutex);
  return label == "main" ? window.get() : nullptr;
}

Status FakeShell::autostart_enable(const AutostartEntry& entry) {
  std::lock_guard lock(mutex);
  // Counted before the error check, so a test can see an attempt that the error knob refused.
  ++autostart_enable_calls;
  if (!autostart_error.empty()) return failure(autostart_error);
  autostart = entry;
  return {};
}

Expected<bool> FakeShell::autostart_is_enabled() {
  std::lock_guard lock(mutex);
  if (!autostart_error.empty()) return failure(autostart_error);
  return autostart.has_value();
}

Status FakeShell::autostart_disable() {
  std::lock_guard lock(mutex);
  if (!autostart_error.empty()) return failure(autostart_error);
  autostart.reset();
  return {};
}

Status FakeShell::open_url(std::string_view url) {
  std::lock_guard lock(mutex);
  if (!open_error.empty()) return failure(open_error);
  opened_urls.emplace_back(url);
  return {};
}

Expected<std::string> FakeShell::executable_path() {
  std::lock_guard lock(mutex);
  return executable;
}

void FakeShell::exit(int code) {
  std::lock_guard lock(mutex);
  exit_code = code;
}

// Not run under mutex, so the job may call shell methods that lock it.
void FakeShell::run_on_main_thread(std::function<void()> job) { job(); }

std::vector<RecordedEvent> FakeShell::events(std::string_view name) const {
  std::lock_guard lock(mutex);
  std::vector<RecordedEvent> result;
  for (const auto& event : recorded_events) {
    // An empty name matches every event; it is the default of events().
    if (name.empty() || event.name == name) result.push_back(event);
  }
  return result;
}

void FakeShell::clear_events() {
  std::lock_guard lock(mutex);
  recorded_events.clear();
}

ThreadRuntime::~ThreadRuntime() { join_all(); }

void ThreadRuntime::spawn(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  // Swallowing exceptions keeps one that escapes the job from reaching the thread's top, where it
  // would end the whole test process.
  threads_.emplace_back([job = std::move(job)] {
    try {
      job();
    } catch (...) {
    }
  });
}

void ThreadRuntime::spawn_blocking(std::function<void()> job) { spawn(std::move(job)); }

void ThreadRuntime::join_all() {
  for (;;) {
    std::vector<std::thread> running;
    {
      std::lock_guard lock(mutex_);
      // The handles are taken out under the lock and joined outside it, so a running job can still
      // spawn (which locks mutex_). The loop repeats until a round finds no new threads, which is
      // how jobs started by jobs are waited for too.
      running.swap(threads_);
    }
    if (running.empty()) return;
    for (auto& thread : running) thread.join();
  }
}

}  // namespace vexo::testing
