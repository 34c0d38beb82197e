// The real program under a virtual display and a session bus, against the stand-in server: the
// first start pins the CA, a second start with --invite hands the code to the running instance,
// which pairs and then checks its session with the new token.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/link_test_support.h"

namespace vexo {
namespace {

namespace fs = std::filesystem;
using testing::parsed;
using testing::text_of;

std::optional<fs::path> find_program() {
  if (const char* given = std::getenv("VEXO_ASSISTANT_BINARY"); given && *given) return fs::path(given);
  std::error_code error;
  // The test program sits in {build}/src/app; the program somewhere below {build}.
  fs::path build = fs::read_symlink("/proc/self/exe", error).parent_path().parent_path().parent_path();
  if (error) return std::nullopt;
  for (auto it = fs::recursive_directory_iterator(build, fs::directory_options::skip_permission_denied, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it.depth() > 3) it.disable_recursion_pending();
    if (it->path().filename() == "morvantide-ro-assistant" && it->is_regular_file() &&
        access(it->path().c_str(), X_OK) == 0) {
      return it->path();
    }
  }
  return std::nullopt;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

template <typename Condition>
bool wait_until(Condition condition, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

TEST(WholeProgram, PinsOnFirstStartAndPairsThroughASecondStart) {
  auto program = find_program();
  if (!program) GTEST_SKIP() << "morvantide-ro-assistant is not built; the whole-program test is skipped";
  if (std::system("command -v xvfb-run >/dev/null && command -v dbus-run-session >/dev/null") != 0) {
    GTEST_SKIP() << "xvfb-run or dbus-run-session is missing; the whole-program test is skipped";
  }

  testing::Standin standin;
  std::string code = standin.world->issue_invite({"per_whole", "admin"});
  testing::TempDir home;
  fs::path data = home.path() / "data" / "Morvantide Ro";
  testing::write_file(data / "settings.json",
                      "{\n  \"port\": " + std::to_string(standin.server->port()) + "\n}");
  fs::path done = home.path() / "done";

  // Both starts run on one session bus, so the second finds the first and hands over its code.
  fs::path script = home.path() / "run.sh";
  testing::write_file(script,
                      "\"$VEXO_PROGRAM\" --tray &\n"
                      "first=$!\n"
                      "for i in $(seq 1 600); do [ -s \"$VEXO_DATA/trust.json\" ] && break; sleep 0.1; done\n"
                      "\"$VEXO_PROGRAM\" --invite \"$VEXO_CODE\"\n"
                      "for i in $(seq 1 900); do [ -e \"$VEXO_DONE\" ] && break; sleep 0.1; done\n"
                      "kill $first; wait $first\n");
  std::string command =
      "env HOME=" + quoted(home.path()) + " XDG_DATA_HOME=" + quoted(home.path() / "data") +
      " XDG_CONFIG_HOME=" + quoted(home.path() / "config") +
      " XDG_CACHE_HOME=" + quoted(home.path() / "cache") + " WEBKIT_DISABLE_COMPOSITING_MODE=1" +
      " VEXO_PROGRAM=" + quoted(*program) + " VEXO_DATA=" + quoted(data) + " VEXO_CODE=" + code +
      " VEXO_DONE=" + quoted(done) + " xvfb-run -a dbus-run-session -- bash " + quoted(script) +
      " >" + quoted(home.path() / "program.log") + " 2>&1";
  std::thread run([&] { (void)std::system(command.c_str()); });

  bool pinned = wait_until([&] { return fs::exists(data / "trust.json"); }, std::chrono::seconds(30));
  bool paired = pinned && wait_until([&] { return fs::exists(data / "station-node.bin"); },
                                     std::chrono::seconds(20));
  // Pairing counts as the last session check, so the watcher asks again 30 seconds later.
  auto session_checked = [&] {
    for (const auto& request : standin.server->requests_to("/api/session")) {
      if (request.header("Authorization").value_or("").starts_with("Bearer ")) return true;
    }
    return false;
  };
  bool checked = paired && wait_until(session_checked, std::chrono::seconds(45));
  testing::write_file(done, "");
  run.join();
  std::string log = testing::read_file(home.path() / "program.log");

  ASSERT_TRUE(pinned) << log;
  json::Value pin = parsed(testing::read_file(data / "trust.json"));
  ASSERT_TRUE(pin.is_object());
  EXPECT_EQ(pin.as_object().size(), 4u);
  EXPECT_EQ(text_of(pin, "fingerprint"), standin.server->ca_fingerprint());
  EXPECT_EQ(text_of(pin, "ca_pem"), standin.server->ca_pem());
  EXPECT_EQ(text_of(pin, "instance_id"), standin.world->instance_id());
  EXPECT_TRUE(pin.find("pinned_at")->is_unsigned());

  ASSERT_TRUE(paired) << log;
  auto pairs = standin.server->requests_to("/api/pair");
  ASSERT_EQ(pairs.size(), 1u) << log;
  EXPECT_FALSE(pairs[0].header("Authorization"));
  auto nodes = standin.world->nodes();
  ASSERT_EQ(nodes.size(), 1u);  // the world takes a pair request only when its proof verifies
  EXPECT_EQ(nodes[0].person_id, "per_whole");
  EXPECT_TRUE(checked) << log;
}

}  // namespace
}  // namespace vexo
