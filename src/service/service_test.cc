#include "service/service.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace vexo {
namespace {

// A folder of scripted stand-ins for the system tools, systemctl and pkexec, and an App around
// a recording shell.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VEXO_SYSTEM_TOOLS_DIR", tools_.path().c_str(), 1);
    ::setenv("VEXO_SYSTEMCTL", (tools_.path() / "systemctl").c_str(), 1);
    set_unit("loaded", "inactive");
  }
  void TearDown() override {
    runtime_.join_all();
    ::unsetenv("VEXO_SYSTEM_TOOLS_DIR");
    ::unsetenv("VEXO_SYSTEMCTL");
    ::unsetenv("VEXO_PKEXEC");
  }

  // Writes a shell script and makes it executable for its owner; the stream truncates any earlier
  // script of that name.
  std::filesystem::path script(std::string_view name, std::string_view body) {
    auto path = tools_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  void set_unit(std::string_view load, std::string_view active) {
    script("systemctl", "echo LoadState=" + std::string(load) + "; echo ActiveState=" + std::string(active) +
                            "; echo SubState=whatever");
  }
  // An sc stand-in that checks its arguments and answers with `code`.
  void sc_answers(std::uint32_t code) {
    // Any arguments other than exactly start and vexo exit 87, so a wrong call shows up as a
    // failed outcome. The echoed line carries the full code, since a shell exit status holds only
    // a byte and codes such as 1056 exceed it.
    script("sc", "[ \"$#\" = 2 ] && [ \"$1\" = start ] && [ \"$2\" = vexo ] || exit 87\necho '" +
                     platform::exit_status_line(code) + "'\nexit " + std::to_string(platform::exit_byte(code)));
  }

  testing::TempDir tools_;
  testing::FakeShell shell_;
  testing::ThreadRuntime runtime_;
  // Declared last, so the shell and runtime it refers to are constructed before it and destroyed
  // after it.
  App app_{Shared{}, shell_, runtime_};
};

TEST(ServiceState, MapsSystemdStates) {
  struct Case {
    std::string_view load, active;
    ServiceState expected;
  };
  // masked with inactive reads stopped. not-found reads not_installed only while inactive, and
  // running while active.
  const Case cases[] = {
      {"loaded", "active", ServiceState::running},
      {"loaded", "reloading", ServiceState::running},
      {"loaded", "activating", ServiceState::starting},
      {"loaded", "deactivating", ServiceState::stopping},
      {"loaded", "inactive", ServiceState::stopped},
      {"loaded", "failed", ServiceState::stopped},
      {"masked", "inactive", ServiceState::stopped},
      {"not-found", "inactive", ServiceState::not_installed},
      {"not-found", "active", ServiceState::running},
      {"loaded", "maintenance", ServiceState::unknown},
      {"error", "inactive", ServiceState::unknown},
      {"bad-setting", "inactive", ServiceState::unknown},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(service_state_from_unit(test.load, test.active), test.expected) << test.load << " " << test.active;
  }
}

TEST_F(ServiceTest, ServiceStateCommandReadsSystemctl) {
  set_unit("not-found", "inactive");
  EXPECT_EQ(service_state(app_).value(), json::Value("not_installed"));
  set_unit("loaded", "active");
  EXPECT_EQ(service_state(app_).value(), json::Value("running"));
  // No systemd to talk to, or no right to ask: unknown, never not_installed.
  script("systemctl", "echo 'System has not been booted with systemd as init system (PID 1).' >&2; exit 1");
  EXPECT_EQ(service_state(app_).value(), json::Value("unknown"));
  ::setenv("VEXO_SYSTEMCTL", (tools_.path() / "absent").c_str(), 1);
  EXPECT_EQ(service_state(app_).value(), json::Value("unknown"));
}

TEST_F(ServiceTest, RunElevatedPassesArgumentsAndExitCodes) {
  auto tool = script("tool", R"(printf '%s|' "$@" > "$0.args"; exit 5)");
  EXPECT_EQ(run_elevated(tool, R"(-f -addstore Root "/tmp/a b/ca.crt")", std::chrono::seconds(5), Elevation::direct),
            RunResult::exited(5));
  std::ifstream arguments(tool.string() + ".args");
  // The quoted path with a space stays one argument, as the Windows splitting rules keep quoted
  // text together.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(arguments), {}), "-f|-addstore|Root|/tmp/a b/ca.crt|");

  EXPECT_EQ(run_elevated(tools_.path() / "absent", "start vexo", std::chrono::seconds(5), Elevation::direct),
            RunResult::failed(error_file_not_found));
  // A folder is not a regular file, so it fails the same way as a missing path.
  EXPECT_EQ(run_elevated(tools_.path(), "", std::chrono::seconds(5), Elevation::direct),
            RunResult::failed(error_file_not_found));

  auto slow = script("slow", "sleep 2");
  auto started = std::chrono::steady_clock::now();
  // A 100 ms deadline against a 2 s sleep: timed_out must come well inside a second, so the wait
  // is not stretched to the child's end.
  EXPECT_EQ(run_elevated(slow, "", std::chrono::milliseconds(100), Elevation::direct), RunResult::timed_out());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST_F(ServiceTest, RunElevatedThroughPkexec) {
  // The tool prints an exit-status line and exits 126, so when pkexec execs it the 126 counts as
  // the tool's own.
  auto tool = script("tool", "echo 'exit status: 126'; exit 126");
  struct Case {
    std::string_view pkexec_body;
    RunResult expected;
  };
  const Case cases[] = {
      {"exit 126", RunResult::cancelled()},
      {"exit 127", RunResult::failed(error_access_denied)},
      {R"(exec "$@")", RunResult::exited(126)},  // the tool's own 126, which it reported
  };
  for (const auto& test : cases) {
    ::setenv("VEXO_PKEXEC", script("pkexec", test.pkexec_body).c_str(), 1);
    EXPECT_EQ(run_elevated(tool, "", std::chrono::seconds(5), Elevation::pkexec), test.expected) << test.pkexec_body;
  }
  ::setenv("VEXO_PKEXEC", (tools_.path() / "absent").c_str(), 1);
  // A missing pkexec fails as a missing file, even though the tool itself exists.
  EXPECT_EQ(run_elevated(tool, "", std::chrono::seconds(5), Elevation::pkexec), RunResult::failed(error_file_not_found));
}

TEST_F(ServiceTest, SystemToolPathHonoursOnlyANonEmptyOverride) {
  // SetUp points the override at the temp folder, and the path is returned whether or not certutil
  // is there.
  EXPECT_EQ(system_tool_path("certutil"), tools_.path() / "certutil");
  ::setenv("VEXO_SYSTEM_TOOLS_DIR", "", 1);
  // An empty override is ignored, so the path comes from the executable's folder or the build's
  // folder.
  EXPECT_NE(system_tool_path("certutil").parent_path(), tools_.path());
  EXPECT_EQ(system_tool_path("certutil").filename(), "certutil");
}

TEST(StartOutcome, MapsRunResults) {
  struct Case {
    RunResult run;
    StartOutcome outcome;
    std::optional<std::uint32_t> exit_code;
  };
  const Case cases[] = {
      {RunResult::exited(0), StartOutcome::started, std::nullopt},
      {RunResult::exited(1056), StartOutcome::already_running, std::nullopt},
      {RunResult::exited(1060), StartOutcome::not_installed, std::nullopt},
      {RunResult::exited(5), StartOutcome::failed, 5},
      {RunResult::cancelled(), StartOutcome::declined, std::nullopt},
      {RunResult::timed_out(), StartOutcome::timed_out, std::nullopt},
      {RunResult::failed(2), StartOutcome::failed, 2},
  };
  for (const auto& test : cases) {
    auto mapped = start_outcome_for(test.run);
    EXPECT_EQ(mapped.outcome, test.outcome);
    EXPECT_EQ(mapped.exit_code, test.exit_code);
  }
}

TEST_F(ServiceTest, StartServiceRunsScAndReportsState) {
  struct Case {
    std::optional<std::uint32_t> sc_code;  // nothing: no sc tool at all
    std::string_view load_after, active_after;
    std::string expected;
  };
  const Case cases[] = {
      {0, "loaded", "active", R"({"outcome":"started","exit_code":null,"service":"running"})"},
      {1056, "loaded", "active", R"({"outcome":"already_running","exit_code":null,"service":"running"})"},
      {1060, "not-found", "inactive", R"({"outcome":"not_installed","exit_code":null,"service":"not_installed"})"},
      {5, "loaded", "inactive", R"({"outcome":"failed","exit_code":5,"service":"stopped"})"},
      {std::nullopt, "loaded", "inactive", R"({"outcome":"failed","exit_code":2,"service":"stopped"})"},
  };
  for (const auto& test : cases) {
    // Removed first, so the no-sc case finds no file left over from the case before.
    std::filesystem::remove(tools_.path() / "sc");
    if (test.sc_code) sc_answers(*test.sc_code);
    set_unit(test.load_after, test.active_after);
    shell_.clear_events();
    auto result = start_service(app_);
    ASSERT_TRUE(result.has_value()) << result.error();
    // The missing-sc case expects exit_code 2, the number error_file_not_found carries through
    // start_outcome_for.
    EXPECT_EQ(json::write_compact(*result), test.expected);
    auto events = shell_.events("service");
    ASSERT_EQ(events.size(), 1u);
    // The event's payload must equal the service state in the reply.
    EXPECT_EQ(events[0].payload, json::write_compact(*result->find("service")));
    EXPECT_FALSE(lock_shared(app_)->busy);
    // A zero wait only checks that start_service notified the wake object.
    EXPECT_TRUE(lock_shared(app_)->wake->wait_for(std::chrono::milliseconds(0))) << "the watcher was not woken";
  }
}

TEST_F(ServiceTest, OverlappingStartIsBusy) {
  auto release = tools_.path() / "release";
  // sc waits for the release file, polling up to 500 times at 10 ms, then exits 0. This keeps the
  // first start inside its elevated run.
  script("sc", "i=0; while [ ! -e '" + release.string() + "' ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done; exit 0");
  std::optional<Expected<json::Value>> first;
  std::thread waiting([&] { first = start_service(app_); });
  // Waits up to about a second for the first call to set busy.
  for (int i = 0; i < 500 && !lock_shared(app_)->busy; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));

  auto second = start_service(app_);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "busy");
  EXPECT_TRUE(shell_.events("service").empty());

  std::ofstream(release) << "";
  waiting.join();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(*first->value().find("outcome"), json::Value("started"));
  // The release file still exists, so this sc exits at once, and the busy flag must be free again.
  EXPECT_TRUE(start_service(app_).has_value()) << "a new call runs once the first has ended";
}

}  // namespace
}  // namespace vexo
