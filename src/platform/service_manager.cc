#include "platform/service_manager.h"

#include "platform/process.h"
#include "platform/test_switch.h"

namespace vexo::platform {

#ifdef VEXO_TEST_HOOKS
std::optional<std::string> systemctl_stand_in() { return test_switch("VEXO_SYSTEMCTL"); }
#endif

std::string systemctl_program() {
#ifdef VEXO_TEST_HOOKS
  if (auto stand_in = systemctl_stand_in()) return *stand_in;
#endif
  return "/usr/bin/systemctl";
}

// Lines without '=' are skipped. The value is everything after the first '=', so "A=b=c" gives
// "b=c", and a later line with the same name replaces an earlier one. SubState may be missing and
// is then left empty; LoadState and ActiveState are required, so empty output fails.
Expected<UnitState> parse_unit_state(std::string_view output) {
  UnitState state;
  bool has_load = false;
  bool has_active = false;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    // When the last line has no newline, end equals the size and start passes it, which ends the
    // loop.
    start = end + 1;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = line.substr(0, equals);
    std::string value(line.substr(equals + 1));
    if (name == "LoadState") {
      state.load_state = std::move(value);
      has_load = true;
    } else if (name == "ActiveState") {
      state.active_state = std::move(value);
      has_active = true;
    } else if (name == "SubState") {
      state.sub_state = std::move(value);
    }
  }
  if (!has_load || !has_active) return failure("systemctl answered without the unit's state");
  return state;
}

Expected<UnitState> query_unit_state(std::string_view unit) {
  // A hung service manager must not hold the caller for long; the query changes nothing, so a
  // late systemctl can be stopped.
  ProcessOptions options{
      .deadline = std::chrono::seconds(10), .late = LateProcess::kill, .discard_errors = true};
  auto outcome = run_process(
      {systemctl_program(), "show", std::string(unit), "--property=LoadState,ActiveState,SubState"}, options);
  switch (outcome.kind) {
    case ProcessOutcome::Kind::failed:
      return failure("cannot run systemctl (error " + std::to_string(outcome.code) + ")");
    case ProcessOutcome::Kind::timed_out:
      return failure("systemctl did not answer in time");
    case ProcessOutcome::Kind::exited:
      break;
  }
  // The code can be the wide one if systemctl reported it; any nonzero code fails before parsing.
  if (outcome.code != 0) return failure("systemctl failed with exit code " + std::to_string(outcome.code));
  return parse_unit_state(outcome.output);
}

}  // namespace vexo::platform
