// sc: starts the server's service the way the Assistant asks for it ("sc start vexo"), through
// systemd, and answers with the exit codes of the Windows tool of that name: 0 started, 1056
// already running, 1060 no such service, 87 a command line it does not take, 1053 no answer in
// time, 1 any other failure. Codes above 255 are reported on standard output as well, see
// platform/process.h.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/service_manager.h"

namespace {

constexpr std::uint32_t started = 0;
constexpr std::uint32_t failed = 1;
constexpr std::uint32_t invalid_parameter = 87;
constexpr std::uint32_t request_timeout = 1053;
constexpr std::uint32_t already_running = 1056;
constexpr std::uint32_t does_not_exist = 1060;
constexpr int systemctl_unit_not_found = 5;

int answer(std::uint32_t code) {
  std::printf("%s\n", vexo::platform::exit_status_line(code).c_str());
  std::fflush(stdout);
  return vexo::platform::exit_byte(code);
}

bool is_service_name(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  for (char character : name) {
    bool allowed = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
                   (character >= '0' && character <= '9') || character == '-' || character == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "start" || !is_service_name(argv[2])) {
    std::fprintf(stderr, "usage: sc start <service>\n");
    return answer(invalid_parameter);
  }
  std::string unit = std::string(argv[2]) + ".service";

  auto state = vexo::platform::query_unit_state(unit);
  if (!state) {
    std::fprintf(stderr, "[SC] cannot read the state of %s: %s\n", unit.c_str(), state.error().c_str());
    return answer(failed);
  }
  if (state->load_state == "not-found" && state->active_state == "inactive") return answer(does_not_exist);
  if (state->active_state == "active" || state->active_state == "activating" || state->active_state == "reloading") {
    return answer(already_running);
  }

  // Ends within the Assistant's own wait of 30 seconds, so that it learns the answer.
  vexo::platform::ProcessOptions options{.deadline = std::chrono::seconds(25),
                                         .late = vexo::platform::LateProcess::leave_running};
  auto run = vexo::platform::run_process({vexo::platform::systemctl_program(), "start", unit}, options);
  switch (run.kind) {
    case vexo::platform::ProcessOutcome::Kind::timed_out:
      return answer(request_timeout);
    case vexo::platform::ProcessOutcome::Kind::failed:
      std::fprintf(stderr, "[SC] cannot run systemctl (error %u)\n", run.code);
      return answer(failed);
    case vexo::platform::ProcessOutcome::Kind::exited:
      break;
  }
  if (run.code == 0) return answer(started);
  if (run.code == systemctl_unit_not_found) return answer(does_not_exist);
  std::fprintf(stderr, "[SC] StartService FAILED: systemctl exited with %u\n", run.code);
  return answer(failed);
}
