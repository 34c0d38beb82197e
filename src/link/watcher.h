#pragma once
// The server watcher: every 5 seconds (or when woken) it probes the server, pins its CA on first
// contact, publishes the health record, reports the service and keeps the session fresh.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "state/records.h"

namespace vexo {

class App;
class HttpClient;
class Notifier;
enum class ServiceState;

// Runs until the process ends.
void run_server_watcher(App& app);

struct WatcherOptions {
  // The wait between turns, raced against Shared.wake.
  std::chrono::milliseconds period{5000};
  // The earliest time after the last session check at which the next one is made.
  std::chrono::seconds session_interval{30};
  // The monotonic clock of the session checks.
  std::function<std::chrono::steady_clock::time_point()> clock = [] {
    return std::chrono::steady_clock::now();
  };
  // Reads the service's state; run on the runtime's blocking pool.
  std::function<ServiceState()> query_service;
};

// The watcher's turns one by one, for run_server_watcher and for tests that drive it.
class ServerWatcher {
 public:
  explicit ServerWatcher(App& app, WatcherOptions options = {});
  ~ServerWatcher();

  // Builds the first-contact client. When that fails, publishes a grey record saying so and
  // returns false: the watcher then makes no turns in this run.
  bool start();

  enum class TurnEnd { wait, next_turn_now };
  TurnEnd turn();

  // Until the period has passed or Shared.wake is signalled.
  void wait();

  // start, then turns and waits for as long as the process runs.
  void run();

 private:
  struct TurnCopy;
  HealthState first_contact(const TurnCopy& copy);
  bool automatic_forget(const TurnCopy& copy, const HealthState& record);
  void report_service();
  void keep_session();

  App& app_;
  WatcherOptions options_;
  std::shared_ptr<HttpClient> first_contact_client_;
  std::shared_ptr<Notifier> wake_;
};

}  // namespace vexo
