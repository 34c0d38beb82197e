#pragma once
// The server's service "vexo": its state, starting it, and the one way the Assistant runs a system
// tool with administrator rights (an elevated run with a bounded wait for its exit code).
//
// query_service_state, run_elevated and start_service_elevated block; run them only as jobs on
// the runtime's blocking pool (await_blocking), never on the main thread or a worker.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.h"
#include "state/shared.h"
#include "base/status.h"
#include "json/json.h"
#include "platform/process.h"

namespace vexo {

inline constexpr std::string_view service_name = "vexo";

enum class ServiceState { running = 0, starting = 1, stopping = 2, stopped = 3, not_installed = 4, unknown = 5 };
std::string_view service_state_text(ServiceState state);

// The outcome of one elevated run.
struct RunResult {
  enum class Kind { exited, cancelled, timed_out, failed };
  Kind kind = Kind::failed;
  std::uint32_t code = 0;  // the exit code (exited) or the Windows error (failed)

  static RunResult exited(std::uint32_t exit_code) { return {Kind::exited, exit_code}; }
  static RunResult cancelled() { return {Kind::cancelled, 0}; }
  static RunResult timed_out() { return {Kind::timed_out, 0}; }
  static RunResult failed(std::uint32_t error) { return {Kind::failed, error}; }
  friend bool operator==(const RunResult&, const RunResult&) = default;
};

// Windows error numbers that the elevated runs answer with.
inline constexpr std::uint32_t error_file_not_found = platform::error_file_not_found;
inline constexpr std::uint32_t error_access_denied = platform::error_access_denied;
inline constexpr std::uint32_t error_invalid_handle = 6;
inline constexpr std::uint32_t error_service_already_running = 1056;
inline constexpr std::uint32_t error_service_does_not_exist = 1060;
inline constexpr std::uint32_t error_cancelled = 1223;

enum class StartOutcome { started, already_running, not_installed, declined, failed, timed_out };
std::string_view start_outcome_text(StartOutcome outcome);

struct StartResult {
  StartOutcome outcome = StartOutcome::failed;
  std::optional<std::uint32_t> exit_code;  // only with "failed"
  ServiceState service = ServiceState::unknown;
};
json::Value start_result_json(const StartResult& result);

// How an elevated run gets its rights: a process already running as root runs the tool itself;
// any other asks polkit (pkexec, or $VEXO_PKEXEC) to run it as root after the user confirms.
enum class Elevation { direct, pkexec };
Elevation current_elevation();

// Reads the state of vexo.service from systemd. No such unit gives not_installed; a service
// manager that cannot be asked (not running, no right to ask) gives unknown.
ServiceState query_service_state();
// The mapping behind query_service_state, from systemd's LoadState and ActiveState.
ServiceState service_state_from_unit(std::string_view load_state, std::string_view active_state);

// Runs `program` with administrator rights and the arguments of `parameters` (split by the
// Windows command-line rules), waiting at most `wait`. A program still running after the wait is
// left running. Exit codes 126 and 127 of pkexec mean a dismissed prompt and a refusal.
RunResult run_elevated(const std::filesystem::path& program, std::string_view parameters,
                       std::chrono::milliseconds wait, Elevation elevation = current_elevation());

// The full path of one of the Assistant's system tools ("sc", "certutil"): in
// $VEXO_SYSTEM_TOOLS_DIR when set and not empty; else next to the executable, else in the build's
// tool folder. Always a path; whether a file is there is run_elevated's question.
std::filesystem::path system_tool_path(std::string_view tool);

// Sets Shared.busy, or fails with "busy" when another elevated operation holds it. The caller
// clears it with clear_busy when done.
Status busy_guard(App& app);
void clear_busy(App& app);

// The start of the service through the sc tool, and the mapping of its run.
struct ElevatedStart {
  StartOutcome outcome = StartOutcome::failed;
  std::optional<std::uint32_t> exit_code;
};
ElevatedStart start_outcome_for(const RunResult& run);
ElevatedStart start_service_elevated(std::chrono::milliseconds wait = std::chrono::seconds(30));

// Emits the event "service" with the state's JSON string; the shell's error is returned.
Status emit_service(App& app, ServiceState state);

// Commands: the state as a JSON string (never an error), and StartResult or "busy".
Expected<json::Value> service_state(App& app);
Expected<json::Value> start_service(App& app);

// Runs `job` on the runtime's blocking pool and waits for its result; a job that throws (or is
// dropped without running) gives an error text.
template <typename T>
Expected<T> await_blocking(Runtime& runtime, std::function<T()> job) {
  auto promise = std::make_shared<std::promise<T>>();
  auto result = promise->get_future();
  runtime.spawn_blocking([promise, job = std::move(job)] {
    try {
      promise->set_value(job());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  try {
    return result.get();
  } catch (const std::exception& error) {
    return failure(std::string("the background job broke down: ") + error.what());
  } catch (...) {
    return failure("the background job broke down");
  }
}

}  // namespace vexo
