#pragma once
// Running another program and waiting for it with a deadline.
//
// Exit codes on this system are 8 bits wide, but the tools the Assistant runs answer with the
// wider codes of their Windows namesakes (1056, 1060, HRESULTs). Such a tool prints one line
// "exit status: {code}" on its standard output and exits with the low byte of the code; a line
// whose code does not end in the exit byte is not believed. See exit_status_line.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::platform {

// Splits a parameter text into arguments by the Windows command-line rules: spaces and tabs
// separate arguments outside double quotes; 2n backslashes before a quote give n backslashes and
// the quote opens or closes quoting; 2n+1 backslashes before a quote give n backslashes and a
// literal quote; other backslashes are literal; "" inside quotes gives one literal quote.
std::vector<std::string> split_command_line(std::string_view parameters);

// What happens to a program that is still running when the deadline passes.
enum class LateProcess { leave_running, kill };

struct ProcessOptions {
  std::chrono::milliseconds deadline{10000};
  LateProcess late = LateProcess::leave_running;
  // The program's error stream goes nowhere instead of into ours (for routine queries that
  // would otherwise repeat the same complaint every few seconds).
  bool discard_errors = false;
};

struct ProcessOutcome {
  enum class Kind {
    exited,     // `code` is the exit code (the wide one when the program reported it)
    timed_out,  // the deadline passed first
    failed,     // the program could not be started; `code` is a Windows-style error number
  };
  Kind kind = Kind::failed;
  std::uint32_t code = 0;
  std::string output;  // what the program wrote to its standard output (exited only)
  bool reported_wide_code = false;
};

// Runs argv (argv[0] is a path, or a bare name searched in PATH) with standard input from
// /dev/null, standard output captured and standard error inherited. A program killed by a signal
// counts as exited with 128 + the signal number. A program left running past the deadline is
// reaped by a background thread when it ends, so it never lingers as a zombie.
ProcessOutcome run_process(const std::vector<std::string>& argv, const ProcessOptions& options);

// Windows error numbers for the reasons a program cannot be started.
inline constexpr std::uint32_t error_file_not_found = 2;
inline constexpr std::uint32_t error_access_denied = 5;
inline constexpr std::uint32_t error_not_enough_memory = 8;
inline constexpr std::uint32_t error_bad_exe_format = 193;
std::uint32_t windows_error_from_errno(int error);

// The line a tool prints so that its caller learns the full code, and the byte to exit with.
std::string exit_status_line(std::uint32_t code);
int exit_byte(std::uint32_t code);

}  // namespace vexo::platform
