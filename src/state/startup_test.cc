/*
 * Tests initial_shared: what it reads with and without a data folder, how bad ports and failed
 * clients are handled, that FIFOs in place of stored files do not block start-up, and that
 * start-up creates nothing on disk. write_file puts stored files into temporary folders. The
 * builder callbacks count or record their calls to show whether a pin reached them.
 */
#include "state/startup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>

#include "support/temp_dir.h"

namespace vexo {
namespace {

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  // Opened in binary mode so the text is written byte for byte; the stream closes at the end of
  // the statement.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Startup, WithoutADataFolderNothingIsRead) {
  // Stays 0 when no pin is loaded, because the builder is called only for a loaded pin.
  int builds = 0;
  Shared shared = initial_shared(parse_command_line({"--invite", "abcd-efgh"}), std::nullopt,
                                 [&](const std::string&) -> Expected<std::shared_ptr<HttpClient>> {
                                   ++builds;
                                   return failure("unused");
                                 });
  EXPECT_EQ(shared.port, 8420);
  EXPECT_FALSE(shared.pin);
  EXPECT_FALSE(shared.station);
  EXPECT_EQ(builds, 0);
  // The invite is expected back in upper case after parse_command_line reads it.
  EXPECT_EQ(shared.pending_invite, "ABCD-EFGH");
  EXPECT_TRUE(shared.invite_fresh);
  EXPECT_EQ(shared.session.phase, SessionPhase::waiting);
  EXPECT_EQ(shared.status_line, "Server: checking…");
  EXPECT_TRUE(shared.wake);
}

TEST(Startup, ReadsPinPortAndKeepsAPinWhoseClientFails) {
  testing::TempDir folder;
  write_file(folder.path() / "settings.json", R"({"port": 9000, "autostart": false})");
  write_file(folder.path() / "trust.json",
             R"({"fingerprint":"sha256:x","ca_pem":"not pem","instance_id":"i","pinned_at":5})");
  std::string pem_seen;
  Shared shared = initial_shared(parse_command_line({}), folder.path(),
                                 [&](const std::string& pem) -> Expected<std::shared_ptr<HttpClient>> {
                                   pem_seen = pem;
                                   return failure("no certificate in the pinned PEM");
                                 });
  EXPECT_EQ(shared.port, 9000);
  ASSERT_TRUE(shared.pin);
  EXPECT_EQ(shared.pin->instance_id, "i");
  EXPECT_EQ(pem_seen, "not pem");
  // The pin stays while the client is absent; the builder's failure is not a start-up failure.
  EXPECT_FALSE(shared.pinned_client);
  EXPECT_FALSE(shared.invite_fresh);
  EXPECT_FALSE(shared.pending_invite);
}

TEST(Startup, InvalidPortStartsOnTheDefault) {
  // 0 and 70000 fall outside 1 to 65535, and a quoted port is not an unsigned number.
  for (std::string_view text : {R"({"port":0})", R"({"port":70000})", R"({"port":"8421"})"}) {
    testing::TempDir folder;
    write_file(folder.path() / "settings.json", text);
    // A null builder is safe here only because no trust file exists, so it is never called.
    Shared shared = initial_shared(parse_command_line({}), folder.path(), nullptr);
    EXPECT_EQ(shared.port, 8420) << text;
  }
}

TEST(Startup, StoredFilesThatAreNotRegularFilesReadAsMissing) {
  testing::TempDir folder;
  const std::string names[] = {"trust.json", "settings.json", "station-node.bin"};
  // A FIFO, a device or a folder in a stored file's place must read as missing without waiting for
  // a writer.
  for (const auto& name : names) ASSERT_EQ(::mkfifo((folder.path() / name).c_str(), 0600), 0) << name;

  int builds = 0;
  // Runs on another thread so the test thread can still act if the start blocks.
  auto start = std::async(std::launch::async, [&] {
    return initial_shared(parse_command_line({}), folder.path(),
                          [&](const std::string&) -> Expected<std::shared_ptr<HttpClient>> {
                            ++builds;
                            return failure("unused");
                          });
  });
  // A start that waits for a writer on a FIFO never ends by itself. After a generous deadline
  // each FIFO gets a writer that closes at once, so that a failing test ends instead of hanging.
  if (start.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the start waits on a FIFO";
    // A non-blocking write-only open of a FIFO fails while no reader has it open, so the loop
    // retries every 100 ms until the blocked read has a writer and ends.
    while (start.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      for (const auto& name : names) {
        int writer = ::open((folder.path() / name).c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
      }
    }
  }
  // Reached only once the start has finished, so get does not block.
  Shared shared = start.get();
  EXPECT_FALSE(shared.pin);
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(shared.port, 8420);
  EXPECT_FALSE(shared.station);
}

std::set<std::filesystem::path> everything_under(const std::filesystem::path& root) {
  std::set<std::filesystem::path> paths;
  // Every path under the root, used to compare the tree before and after start-up.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) paths.insert(entry.path());
  return paths;
}

TEST(Startup, CreatesNothingOnDisk) {
  // A station node whose protection key is gone, as after restoring only the data folder.
  testing::TempDir home;
  // HOME is redirected to a temporary folder, and XDG_CONFIG_HOME is unset, so any path derived
  // from them lands inside that folder.
  const char* old_home = std::getenv("HOME");
  std::optional<std::string> saved_home = old_home ? std::optional<std::string>(old_home) : std::nullopt;
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  auto data = home.path() / ".local" / "share" / "Morvantide Ro";
  // A station file whose contents the platform cannot unprotect; start-up must treat it as missing
  // and not rewrite it.
  write_file(data / "station-node.bin", std::string("\x01") + std::string(60, 'n'));
  write_file(data / "settings.json", R"({"port": 9000})");
  // A snapshot taken before start-up; any file or folder created after it makes the comparison
  // fail.
  auto before = everything_under(home.path());

  Shared shared = initial_shared(parse_command_line({}), data, nullptr);
  // The unreadable station leaves no node, while the settings from the same folder are still read.
  EXPECT_FALSE(shared.station);
  EXPECT_EQ(shared.port, 9000);
  EXPECT_EQ(everything_under(home.path()), before);

  // Restores HOME, or unsets it when it was not set before.
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  else ::unsetenv("HOME");
}

}  // namespace
}  // namespace vexo
