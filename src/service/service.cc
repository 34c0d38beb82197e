/*
 * Reads the vexo service's state from systemd and starts the service by running the sc tool as
 * root, either directly or through pkexec. Each blocking step runs through await_blocking on the
 * blocking pool. run_elevated turns a process outcome into a RunResult, and start_outcome_for
 * turns that into the page's StartOutcome. start_service holds the shared busy flag only around
 * the elevated run, then reads the state again and emits it.
 */
#include "service/service.h"

#include <unistd.h>

#include <system_error>

#include "platform/platform.h"
#include "platform/service_manager.h"
#include "platform/systemd_dbus.h"
#include "platform/test_switch.h"
#include "shell/shell.h"

namespace vexo {
namespace {

// pkexec's own answers when it did not run the tool: the user dismissed the prompt, or polkit
// refused.
constexpr std::uint32_t pkexec_dismissed = 126;
constexpr std::uint32_t pkexec_not_authorized = 127;

// The program reads no environment switch of its own: what it runs elevated is found by fixed
// paths. Test builds alone let tests stand fakes in for pkexec and the two tools.
std::string pkexec_program() {
#ifdef VEXO_TEST_HOOKS
  if (auto program = platform::test_switch("VEXO_PKEXEC")) return *program;
#endif
  return "/usr/bin/pkexec";
}

}  // namespace

std::string_view service_state_text(ServiceState state) {
  switch (state) {
    case ServiceState::running: return "running";
    case ServiceState::starting: return "starting";
    case ServiceState::stopping: return "stopping";
    case ServiceState::stopped: return "stopped";
    case ServiceState::not_installed: return "not_installed";
    // unknown, and any value outside the enum, leaves the switch and reaches the last return.
    case ServiceState::unknown: break;
  }
  return "unknown";
}

std::string_view start_outcome_text(StartOutcome outcome) {
  switch (outcome) {
    case StartOutcome::started: return "started";
    case StartOutcome::already_running: return "already_running";
    case StartOutcome::not_installed: return "not_installed";
    case StartOutcome::declined: return "declined";
    case StartOutcome::failed: return "failed";
    case StartOutcome::timed_out: break;
  }
  return "timed_out";
}

json::Value start_result_json(const StartResult& result) {
  // exit_code is JSON null unless set. For example, failed with 5 and a stopped service gives
  // {"outcome":"failed","exit_code":5,"service":"stopped"}.
  return json::Object{
      {"outcome", start_outcome_text(result.outcome)},
      {"exit_code", result.exit_code ? json::Value(static_cast<std::uint64_t>(*result.exit_code)) : json::Value()},
      {"service", service_state_text(result.service)},
  };
}

Elevation current_elevation() { return ::geteuid() == 0 ? Elevation::direct : Elevation::pkexec; }

ServiceState service_state_from_unit(std::string_view load_state, std::string_view active_state) {
  // A unit file removed while the service still runs reads "not-found" with a live active state;
  // it is there until it stops.
  if (load_state == "not-found" && (active_state == "inactive" || active_state.empty())) {
    return ServiceState::not_installed;
  }
  // Any other load state, such as "error" or "bad-setting", gives unknown. "masked" and a live
  // "not-found" fall through, so not-found with active reads running.
  if (load_state != "loaded" && load_state != "masked" && load_state != "not-found") return ServiceState::unknown;
  if (active_state == "active" || active_state == "reloading") return ServiceState::running;
  if (active_state == "activating") return ServiceState::starting;
  if (active_state == "deactivating") return ServiceState::stopping;
  // A service that ended with an error is stopped as far as starting it goes.
  if (active_state == "inactive" || active_state == "failed") return ServiceState::stopped;
  return ServiceState::unknown;
}

ServiceState query_service_state() {
  auto unit = platform::read_unit_state(std::string(service_name) + ".service");
  if (!unit) return ServiceState::unknown;
  return service_state_from_unit(unit->load_state, unit->active_state);
}

RunResult run_elevated(const std::filesystem::path& program, std::string_view parameters,
                       std::chrono::milliseconds wait, Elevation elevation) {
  std::error_code error;
  // The error_code overload reports rather than throws. A missing path and a folder both give
  // error_file_not_found before anything runs.
  if (!std::filesystem::is_regular_file(program, error)) return RunResult::failed(error_file_not_found);

  std::vector<std::string> argv;
  // With pkexec the argv is pkexec, then the tool's path, then its arguments, so pkexec runs the
  // tool as given.
  if (elevation == Elevation::pkexec) argv.push_back(pkexec_program());
  argv.push_back(program.string());
  for (auto& argument : platform::split_command_line(parameters)) argv.push_back(std::move(argument));

  // On the deadline run_process gives timed_out and leaves the child running, so a slow tool never
  // holds the blocking thread past `wait`.
  auto outcome = platform::run_process(argv, {.deadline = wait, .late = platform::LateProcess::leave_running});
  switch (outcome.kind) {
    case platform::ProcessOutcome::Kind::failed:
      return RunResult::failed(outcome.code);
    case platform::ProcessOutcome::Kind::timed_out:
      return RunResult::timed_out();
    case platform::ProcessOutcome::Kind::exited:
      break;
  }
  // pkexec answers for itself with 126 and 127; a tool that reported its own code was run.
  if (elevation == Elevation::pkexec && !outcome.reported_wide_code) {
    // For example, pkexec exiting 126 with no reported code gives cancelled, while the same 126
    // reported by the tool itself gives exited(126).
    if (outcome.code == pkexec_dismissed) return RunResult::cancelled();
    if (outcome.code == pkexec_not_authorized) return RunResult::failed(error_access_denied);
  }
  return RunResult::exited(outcome.code);
}

std::filesystem::path system_tool_path(std::string_view tool) {
#ifdef VEXO_TEST_HOOKS
  if (auto folder = platform::test_switch("VEXO_SYSTEM_TOOLS_DIR")) return std::filesystem::path(*folder) / tool;
#endif
  std::vector<std::filesystem::path> candidates;
  if (auto folder = platform::executable_folder()) candidates.push_back(*folder / tool);
#if defined(VEXO_TEST_HOOKS) && defined(VEXO_TOOLS_BUILD_DIR)
  // Test programs run from the build tree, away from the program and its tools.
  candidates.push_back(std::filesystem::path(VEXO_TOOLS_BUILD_DIR) / tool);
#endif
  for (const auto& candidate : candidates) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  // When no candidate is a file, the first candidate is returned anyway. With no candidate at all,
  // the bare tool name is returned.
  return candidates.empty() ? std::filesystem::path(tool) : candidates.front();
}

Status busy_guard(App& app) {
  // The lock is held across the test and the set, so of two callers only one can take the flag.
  auto shared = lock_shared(app);
  if (shared->busy) return failure("busy");
  shared->busy = true;
  return {};
}

void clear_busy(App& app) { lock_shared(app)->busy = false; }

ElevatedStart start_outcome_for(const RunResult& run) {
  switch (run.kind) {
    case RunResult::Kind::exited:
      if (run.code == 0) return {StartOutcome::started, std::nullopt};
      if (run.code == error_service_already_running) return {StartOutcome::already_running, std::nullopt};
      if (run.code == error_service_does_not_exist) return {StartOutcome::not_installed, std::nullopt};
      return {StartOutcome::failed, run.code};
    case RunResult::Kind::cancelled:
      return {StartOutcome::declined, std::nullopt};
    case RunResult::Kind::timed_out:
      return {StartOutcome::timed_out, std::nullopt};
    case RunResult::Kind::failed:
      break;
  }
  // A failed run carries its error number as exit_code too. For example, a missing sc gives failed
  // with error_file_not_found.
  return {StartOutcome::failed, run.code};
}

ElevatedStart start_service_elevated(std::chrono::milliseconds wait) {
  return start_outcome_for(run_elevated(system_tool_path("sc"), "start " + std::string(service_name), wait));
}

Status emit_service(App& app, ServiceState state) {
  return app.shell().emit("service", json::quote(service_state_text(state)));
}

Expected<json::Value> service_state(App& app) {
  auto state = await_blocking<ServiceState>(app.runtime(), [] { return query_service_state(); });
  // A job that broke down reads as unknown, so this command never fails.
  return json::Value(service_state_text(state.value_or(ServiceState::unknown)));
}

Expected<json::Value> start_service(App& app) {
  // A second start while one runs gets "busy" before anything runs.
  if (auto guard = busy_guard(app); !guard) return failure(guard.error());
  auto started = await_blocking<ElevatedStart>(app.runtime(), [] { return start_service_elevated(); });
  // Cleared before the state query, and also when the blocking job broke down, so the flag never
  // stays set after the elevated run.
  clear_busy(app);
  if (!started) return failure(started.error());

  auto state = await_blocking<ServiceState>(app.runtime(), [] { return query_service_state(); })
                   .value_or(ServiceState::unknown);
  (void)emit_service(app, state);
  // Notifies the shared wake object after every start attempt, whatever its outcome.
  lock_shared(app)->wake->notify();
  return start_result_json({started->outcome, started->exit_code, state});
}

}  // namespace vexo
