/*
 * Tests the process layer and what sits beside it: split_command_line against a table of quoting
 * cases, run_process on small shell scripts written into a temporary folder, the systemctl query
 * against a fake systemctl, and the held-file locking. ProcessTest::script rewrites a file of the
 * same name each time, so reusing a name replaces the program that a later call runs. The
 * systemctl part sets and clears $VEXO_SYSTEMCTL itself.
 */
#include "platform/process.h"

#include <sys/file.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/held_file.h"
#include "platform/service_manager.h"
#include "support/temp_dir.h"

namespace vexo::platform {
namespace {

using Arguments = std::vector<std::string>;

// Every case is checked, not just the first one that fails. For example, a\\"b c" has two
// backslashes before a quote: they give one backslash and the quote opens quoting, so the space
// stays inside and the result is a\b c. An unclosed quote or a trailing backslash simply ends the
// text.
TEST(SplitCommandLine, FollowsWindowsRules) {
  struct Case {
    std::string_view text;
    Arguments expected;
  };
  const Case cases[] = {
      {"start vexo", {"start", "vexo"}},
      {"  start \t vexo  ", {"start", "vexo"}},
      {"", {}},
      {"   ", {}},
      {R"(-f -addstore Root "/home/a b/ca.crt")", {"-f", "-addstore", "Root", "/home/a b/ca.crt"}},
      {R"("" x)", {"", "x"}},
      {R"(a "" b)", {"a", "", "b"}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"(C:\dir\file)", {R"(C:\dir\file)"}},
      {R"(a\\b)", {R"(a\\b)"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("a\\" b)", {R"(a\)", "b"}},
      {R"("say ""hi""")", {R"(say "hi")"}},
      {R"("open)", {"open"}},
      {R"(tail\)", {R"(tail\)"}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(split_command_line(test.text), test.expected) << "text: " << test.text;
  }
}

class ProcessTest : public ::testing::Test {
 protected:
  // Writes a #!/bin/sh script with the given body, gives the owner all rights, and returns its
  // path; an existing file of that name is overwritten.
  std::string script(std::string_view name, std::string_view body) {
    auto path = folder_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }
  testing::TempDir folder_;
};

// Runs with the default options (ten-second deadline). A reported code counts only when its low
// byte matches the exit status: 1056 is 4*256+32, so exit 32 confirms it, while exit 0 leaves the
// plain 0. The shell that kills itself with signal 9 reads as 128+9 = 137.
TEST_F(ProcessTest, ExitCodesAndOutput) {
  struct Case {
    std::string_view body;
    std::uint32_t code;
    bool wide;
  };
  const Case cases[] = {
      {"exit 0", 0, false},
      {"exit 5", 5, false},
      {"echo 'exit status: 1056'; exit 32", 1056, true},
      {"echo 'exit status: 2148081675'; exit 11", 2148081675u, true},
      // A reported code that does not end in the exit byte is not believed.
      {"echo 'exit status: 1056'; exit 0", 0, false},
      {"kill -9 $$", 128 + 9, false},
  };
  for (const auto& test : cases) {
    auto outcome = run_process({script("tool", test.body)}, {});
    ASSERT_EQ(outcome.kind, ProcessOutcome::Kind::exited) << test.body;
    EXPECT_EQ(outcome.code, test.code) << test.body;
    EXPECT_EQ(outcome.reported_wide_code, test.wide) << test.body;
  }
  // Each argument is printed followed by |, so a b||c| shows that the argument with a space stays
  // whole and the empty argument is kept.
  auto echoed = run_process({script("echo", R"(printf '%s|' "$@")"), "a b", "", "c"}, {});
  EXPECT_EQ(echoed.output, "a b||c|");
}

TEST_F(ProcessTest, MissingOrUnrunnableProgramFails) {
  auto missing = run_process({(folder_.path() / "absent").string()}, {});
  EXPECT_EQ(missing.kind, ProcessOutcome::Kind::failed);
  EXPECT_EQ(missing.code, error_file_not_found);

  // Written without a permissions call, so the file lacks the execute right and starting it maps
  // to error_access_denied.
  auto plain = folder_.path() / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  auto denied = run_process({plain.string()}, {});
  EXPECT_EQ(denied.kind, ProcessOutcome::Kind::failed);
  EXPECT_EQ(denied.code, error_access_denied);
}

// The script needs about 400 ms and the deadline is 100 ms. Returning within 350 ms shows
// run_process did not wait, and the marker showing up within the 2 s poll (100 steps of 20 ms)
// shows the default left the script running. With kill, 600 ms outlasts the script, so a missing
// marker means it was stopped.
TEST_F(ProcessTest, DeadlineLeavesLateProgramRunningOrKillsIt) {
  auto marker = folder_.path() / "finished";
  auto late = script("late", "sleep 0.4; touch '" + marker.string() + "'");
  auto started = std::chrono::steady_clock::now();
  auto outcome = run_process({late}, {.deadline = std::chrono::milliseconds(100)});
  EXPECT_EQ(outcome.kind, ProcessOutcome::Kind::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(350));
  for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the late program was stopped";

  std::filesystem::remove(marker);
  outcome = run_process({late}, {.deadline = std::chrono::milliseconds(100), .late = LateProcess::kill});
  EXPECT_EQ(outcome.kind, ProcessOutcome::Kind::timed_out);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ProcessTest, UnitStateFromSystemctl) {
  auto shown = parse_unit_state("LoadState=loaded\nActiveState=active\nSubState=running\n");
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->load_state, "loaded");
  EXPECT_EQ(shown->active_state, "active");
  EXPECT_EQ(shown->sub_state, "running");
  EXPECT_FALSE(parse_unit_state("").has_value());

#ifndef VEXO_TEST_HOOKS
  GTEST_SKIP() << "a fake systemctl stands in only in a build with the test hooks (VEXO_TEST_HOOKS)";
#endif
  // The fake exits with 9 unless it gets exactly the arguments query_unit_state passes, so a
  // success also checks the command line.
  auto fake = script("systemctl", R"(test "$1 $2 $3" = "show vexo.service --property=LoadState,ActiveState,SubState" || exit 9
echo LoadState=not-found; echo ActiveState=inactive; echo SubState=dead)");
  ::setenv("VEXO_SYSTEMCTL", fake.c_str(), 1);
  auto state = query_unit_state("vexo.service");
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(state->load_state, "not-found");

  // This overwrites the file the variable already names, so the next query gets exit 1, as on a
  // machine without systemd. After that, a path that does not exist makes the start itself fail.
  script("systemctl", "echo 'System has not been booted with systemd as init system (PID 1).' >&2; exit 1");
  EXPECT_FALSE(query_unit_state("vexo.service").has_value());
  ::setenv("VEXO_SYSTEMCTL", (folder_.path() / "absent").c_str(), 1);
  EXPECT_FALSE(query_unit_state("vexo.service").has_value());
  ::unsetenv("VEXO_SYSTEMCTL");
}

// write_file_in_place is refused, with "in use" in its message, while a HeldFile is open, and
// allowed after close. An exclusive flock taken through another descriptor keeps out both writing
// and holding.
TEST_F(ProcessTest, HeldFileKeepsWritersOutUntilClosed) {
  auto path = folder_.path() / "ca.crt";
  ASSERT_TRUE(write_file_in_place(path, "first version, longer"));
  ASSERT_TRUE(write_file_in_place(path, "second"));
  auto held = HeldFile::open(path);
  ASSERT_TRUE(held.has_value()) << held.error();
  EXPECT_EQ(held->read_all().value(), "second");
  // Other readers may still read and share the lock.
  EXPECT_TRUE(HeldFile::open(path).has_value());
  auto refused = write_file_in_place(path, "changed");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("in use"), std::string::npos);
  EXPECT_EQ(held->read_all().value(), "second");
  held->close();
  EXPECT_TRUE(write_file_in_place(path, "changed"));

  // A program that keeps the file locked for writing keeps the Assistant from holding it.
  int writer = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  EXPECT_FALSE(write_file_in_place(path, "again").has_value());
  EXPECT_FALSE(HeldFile::open(path).has_value());
  ::close(writer);
}

}  // namespace
}  // namespace vexo::platform
