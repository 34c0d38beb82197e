/*
 * Runs a child program with a deadline and reports its result as Windows-style codes. run_process
 * spawns the child with stdin from /dev/null and stdout going to an in-memory file, and waits
 * through wait_with_deadline. It then reads the captured output back and turns the exit status
 * into a code, preferring a wider code that the child printed as an "exit status: N" line when
 * that code agrees with the exit byte. split_command_line splits one command string into arguments
 * by quote and backslash rules.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <optional>
#include <thread>

#include "platform/file_descriptor.h"

extern char** environ;

namespace vexo::platform {
namespace {

constexpr std::string_view status_prefix = "exit status: ";
// 1 MiB; read_output checks it before each 4096-byte read, so output can exceed it by up to 4095
// bytes.
constexpr std::size_t output_limit = 1 << 20;

class FileActions {
 public:
  FileActions() { ready_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ready_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ready() const { return ready_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ready_ = false;
};

std::string read_output(int fd) {
  std::string output;
  // The child wrote through a duplicate of this descriptor and shared its offset, which now sits
  // at the end of the output.
  if (::lseek(fd, 0, SEEK_SET) != 0) return output;
  char buffer[4096];
  while (output.size() < output_limit) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    output.append(buffer, static_cast<std::size_t>(count));
  }
  return output;
}

// The code of the last "exit status: N" line, when it agrees with the exit byte.
std::optional<std::uint32_t> reported_code(std::string_view output, int status_byte) {
  std::optional<std::uint32_t> found;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Each matching line overwrites `found`, so the last valid one counts; "exit status: 300" with
    // exit byte 44 (300 & 0xFF) gives 300, and with byte 1 it gives nothing.
    if (line.starts_with(status_prefix)) {
      std::string_view digits = line.substr(status_prefix.size());
      std::uint32_t code = 0;
      auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
      // The whole rest of the line must be decimal digits that fit in 32 bits; "12 " or a value
      // past 4294967295 is skipped.
      if (error == std::errc() && rest == digits.data() + digits.size() && !digits.empty()) found = code;
    }
    start = end + 1;
  }
  if (found && exit_byte(*found) != status_byte) return std::nullopt;
  return found;
}

// Waits for the child until the deadline; true when it ended (and was reaped into `status`).
bool wait_with_deadline(pid_t pid, std::chrono::milliseconds deadline, int& status) {
  auto end = std::chrono::steady_clock::now() + deadline;
  // A pidfd becomes readable when the child ends, so poll can sleep until then; poll still wakes
  // at least every 60 s and the loop checks again with waitpid.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  FileDescriptor process(pidfd);
  for (;;) {
    // WNOHANG returns 0 while the child still runs; an interrupted call is retried, and any other
    // error ends the wait with false.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (process.get() >= 0) {
      pollfd entry{process.get(), POLLIN, 0};
      ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    } else {
      // No pidfd on this kernel: look again every few milliseconds.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view text) {
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  std::size_t index = 0;
  while (index < text.size()) {
    char character = text[index];
    // Only unquoted spaces and tabs separate arguments; `in_argument` lets a bare "" still yield
    // an empty argument.
    if (!quoted && (character == ' ' || character == '\t')) {
      if (in_argument) arguments.push_back(std::move(current));
      current.clear();
      in_argument = false;
      ++index;
      continue;
    }
    in_argument = true;
    if (character == '\\') {
      // Backslashes count only before a quote: 3 followed by a quote give one backslash and a
      // literal quote, while 2 give one backslash and leave the quote to toggle quoting.
      std::size_t backslashes = 0;
      while (index < text.size() && text[index] == '\\') {
        ++backslashes;
        ++index;
      }
      if (index < text.size() && text[index] == '"') {
        current.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          current.push_back('"');
          ++index;
        }
        // An even count leaves the quote to the next round, where it opens or closes quoting.
      } else {
        current.append(backslashes, '\\');
      }
      continue;
    }
    if (character == '"') {
      // Inside quotes, a doubled quote yields one literal quote and quoting stays on: "a""b"
      // becomes a"b.
      if (quoted && index + 1 < text.size() && text[index + 1] == '"') {
        current.push_back('"');
        index += 2;
        continue;
      }
      quoted = !quoted;
      ++index;
      continue;
    }
    current.push_back(character);
    ++index;
  }
  if (in_argument) arguments.push_back(std::move(current));
  return arguments;
}

std::uint32_t windows_error_from_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return error_file_not_found;
    case EACCES:
    case EPERM:
      return error_access_denied;
    case ENOMEM:
    case EAGAIN:
      return error_not_enough_memory;
    case ENOEXEC:
      return error_bad_exe_format;
    default:
      return 31;  // ERROR_GEN_FAILURE
  }
}

std::string exit_status_line(std::uint32_t code) { return std::string(status_prefix) + std::to_string(code); }

int exit_byte(std::uint32_t code) {
  // Keeps the low byte that a POSIX exit status can carry: 300 gives 44, and 256 gives 1.
  int byte = static_cast<int>(code & 0xFFu);
  // A failure whose low byte is zero must still read as a failure to callers that see the byte.
  return code != 0 && byte == 0 ? 1 : byte;
}

ProcessOutcome run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessOutcome outcome;
  if (argv.empty()) {
    outcome.code = error_file_not_found;
    return outcome;
  }
  // Output is read only after the child ends, so it goes to a memory file, which, unlike a pipe,
  // cannot fill up and stall a child that writes a lot.
  FileDescriptor output(::memfd_create("vexo-process-output", MFD_CLOEXEC));
  if (output.get() < 0) {
    outcome.code = windows_error_from_errno(errno);
    return outcome;
  }
  FileActions actions;
  if (!actions.ready() || ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
      ::posix_spawn_file_actions_adddup2(actions.get(), output.get(), 1) != 0 ||
      (options.discard_errors &&
       ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0) != 0)) {
    outcome.code = error_not_enough_memory;
    return outcome;
  }
  std::vector<char*> raw;
  raw.reserve(argv.size() + 1);
  // posix_spawn takes non-const pointers; the strings are only read, and the list ends with the
  // required null.
  for (const auto& argument : argv) raw.push_back(const_cast<char*>(argument.c_str()));
  raw.push_back(nullptr);

  pid_t pid = 0;
  // A name without a slash is looked up in PATH by posix_spawnp; a name with a slash is used as a
  // path.
  bool search_path = argv[0].find('/') == std::string::npos;
  int spawned = search_path ? ::posix_spawnp(&pid, raw[0], actions.get(), nullptr, raw.data(), environ)
                            : ::posix_spawn(&pid, raw[0], actions.get(), nullptr, raw.data(), environ);
  if (spawned != 0) {
    outcome.code = windows_error_from_errno(spawned);
    return outcome;
  }

  int status = 0;
  if (!wait_with_deadline(pid, options.deadline, status)) {
    outcome.kind = ProcessOutcome::Kind::timed_out;
    // A timed-out child is either killed and reaped here, or left running with a detached thread
    // to reap it whenever it ends; its output is not read.
    if (options.late == LateProcess::kill) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    } else {
      std::thread([pid] {
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
    return outcome;
  }

  outcome.kind = ProcessOutcome::Kind::exited;
  outcome.output = read_output(output.get());
  if (WIFEXITED(status)) {
    int byte = WEXITSTATUS(status);
    if (auto wide = reported_code(outcome.output, byte)) {
      outcome.code = *wide;
      outcome.reported_wide_code = true;
    } else {
      outcome.code = static_cast<std::uint32_t>(byte);
    }
  } else if (WIFSIGNALED(status)) {
    // A child ended by a signal gets 128 plus the signal number, so SIGKILL (9) gives 137.
    outcome.code = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  }
  return outcome;
}

}  // namespace vexo::platform
