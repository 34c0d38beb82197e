#pragma once
// The webview shell on GTK 3 and WebKitGTK 4.1: the single-instance guard, the window "main" with
// the page served from the embedded assets, the tray icon, the command bridge, events to the
// page, the folder picker, autostart and the opener.
//
// Life of a run, on the main thread: construct, register the facilities and handlers, `build`
// with the application context (claims the single instance, creates the window hidden and runs
// the setup routine), then `run` the event loop until `exit`. The Shell methods may be called
// from any thread; work on the toolkit is carried out on the main thread.
//
// This header carries no toolkit type, so the program's own code can include it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "json/json.h"
#include "shell/app_context.h"
#include "shell/shell.h"

namespace vexo {

// One command the page called. `reply` takes the success value (a JSON text) or the failure
// string; it may be called from any thread, and only its first call counts.
struct CommandCall {
  std::string command;
  json::Value arguments;
  std::function<void(Expected<std::string> result)> reply;
};

// Answers a command; false when it does not know the name (the reply is then unused).
using CommandHandler = std::function<bool(CommandCall& call)>;
// A later start of the program: its whole argument list (program path first) and its working
// folder.
using SecondInstanceHandler = std::function<void(std::vector<std::string> arguments, std::string folder)>;
using WindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;
using SetupRoutine = std::function<Status()>;

class GtkShell final : public Shell {
 public:
  // `arguments` is the program's own command line, program path first.
  explicit GtkShell(std::vector<std::string> arguments);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Registration, before `build`.
  // A later start hands its command line to this instance's handler and ends; the guard is keyed
  // by `identifier` on the session bus.
  void register_single_instance(std::string identifier, SecondInstanceHandler handler);
  void register_opener();
  void register_dialog();
  void register_autostart(std::string product_name, std::vector<std::string> launch_arguments);
  void register_command_handler(CommandHandler handler);
  void register_setup(SetupRoutine setup);
  void register_window_event_handler(WindowEventHandler handler);

  enum class Instance { primary, forwarded };
  // Claims the single instance. The first start gets its window, created hidden, and the setup
  // routine runs; its failure is the result. A later start is `forwarded`: run() then hands its
  // command line to the running instance.
  Expected<Instance> build(const AppContext& context);
  // Runs the event loop until exit() and gives its exit code; for a forwarded start, hands the
  // command line over and gives the running instance's answer.
  int run();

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

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexo
