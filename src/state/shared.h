#pragma once
// Shared, the one application state behind one mutex, and App, the application handle that the
// program's handlers, commands and background tasks receive.
//
// Lock with lock_shared, copy out what you need (or store what you computed) and release before
// any call to the server, any wait and any elevated run. Never emit an event while holding it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "state/notifier.h"
#include "state/records.h"
#include "state/stored_files.h"
#include "state/os_trust_record.h"

namespace vexo {

class HttpClient;
class Runtime;
class Shell;

inline constexpr std::uint16_t default_port = 8420;
inline constexpr std::string_view status_checking = "Server: checking…";

struct Shared {
  std::optional<std::filesystem::path> data_dir;
  std::uint16_t port = default_port;
  std::optional<TrustPin> pin;
  // Shared by reference count: a copied handle stays usable after the field is cleared.
  std::shared_ptr<HttpClient> pinned_client;
  std::optional<StationNode> station;
  SessionState session;
  std::optional<HealthState> health;
  std::string status_line = std::string(status_checking);
  std::optional<std::string> setup_line;
  std::optional<std::string> pending_invite;
  bool invite_fresh = false;
  bool new_server_notice = false;
  bool busy = false;
  std::uint64_t generation = 0;
  std::optional<std::chrono::steady_clock::time_point> last_session_check;
  OsTrustRecord os_trust;
  std::shared_ptr<Notifier> wake = std::make_shared<Notifier>();
};

// Exclusive access to Shared for as long as the guard lives.
class SharedGuard {
 public:
  SharedGuard(std::mutex& mutex, Shared& shared) : lock_(mutex), shared_(&shared) {}
  Shared* operator->() const { return shared_; }
  Shared& operator*() const { return *shared_; }
  void unlock() { lock_.unlock(); }

 private:
  std::unique_lock<std::mutex> lock_;
  Shared* shared_;
};

// The application handle: the state, the shell's facilities and the asynchronous runtime.
// It outlives every handler and task of the run.
class App {
 public:
  App(Shared shared, Shell& shell, Runtime& runtime)
      : shared_(std::move(shared)), shell_(&shell), runtime_(&runtime) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Shell& shell() { return *shell_; }
  Runtime& runtime() { return *runtime_; }

 private:
  friend SharedGuard lock_shared(App& app);
  std::mutex mutex_;
  Shared shared_;
  Shell* shell_;
  Runtime* runtime_;
};

inline SharedGuard lock_shared(App& app) { return SharedGuard(app.mutex_, app.shared_); }

}  // namespace vexo
