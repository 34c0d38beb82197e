/*
 * Tests the platform functions against a private HOME. Each fixture test points HOME at a fresh
 * temporary folder and clears the XDG variables, so the key, the data folder and the config folder
 * all land under it and are removed afterwards. The cases check blob layout and round trips, that
 * damaged, truncated or foreign blobs fail, that bad key files are reported and kept, the XDG
 * fallback rules, and that opening a blob leaves the disk untouched.
 */
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

namespace vexo::platform {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Points HOME and the XDG folders at a fresh temporary folder for one test.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so `pattern` then names the created folder; ASSERT_NE
    // stops the test if creation fails.
    std::string pattern = (std::filesystem::temp_directory_path() / "vexo-platform-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("HOME", root_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Mirrors where the key goes while XDG_CONFIG_HOME is unset: the config folder under HOME.
  std::filesystem::path key_file() const { return root_ / ".config" / "morvantide-ro" / "data-protection.key"; }

  std::filesystem::path root_;
};

TEST_F(PlatformTest, ProtectedDataRoundTripsAndKeyFileIsPrivate) {
  for (std::string_view text : {"", "x", R"({"node_id":"01J","secret":"s3cr3t"})"}) {
    auto blob = protect_data(bytes_of(text));
    ASSERT_TRUE(blob.has_value()) << blob.error();
    // The blob holds a version byte, a 12-byte nonce, ciphertext as long as the text and a 16-byte
    // tag; for "x" that is 1 + 12 + 1 + 16 = 30.
    EXPECT_EQ(blob->size(), 1 + 12 + text.size() + 16);
    auto plain = unprotect_data(*blob);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(*plain, bytes_of(text));
  }
  struct stat info {};
  ASSERT_EQ(::stat(key_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(std::filesystem::file_size(key_file()), 32u);
  // The key sits outside the data folder.
  EXPECT_FALSE(key_file().string().starts_with(data_folder()->string()));
}

TEST_F(PlatformTest, TwoBlobsOfTheSameTextDiffer) {
  auto first = protect_data(bytes_of("same"));
  auto second = protect_data(bytes_of("same"));
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
}

TEST_F(PlatformTest, DamagedBlobDoesNotOpen) {
  auto blob = protect_data(bytes_of("station node record"));
  ASSERT_TRUE(blob.has_value());
  // For the 19-byte text the blob is 48 bytes: position 0 is the version, 5 lies in the nonce, 15
  // in the ciphertext and 47 in the tag.
  for (std::size_t position : {std::size_t{0}, std::size_t{5}, std::size_t{15}, blob->size() - 1}) {
    auto damaged = *blob;
    damaged[position] ^= 0x01;
    EXPECT_FALSE(unprotect_data(damaged).has_value()) << "flipped byte " << position;
  }
  // A blob one byte short parses with a shifted tag and fails authentication; an empty one is
  // below the 29-byte minimum.
  EXPECT_FALSE(unprotect_data(std::span(*blob).first(blob->size() - 1)).has_value());
  EXPECT_FALSE(unprotect_data({}).has_value());
}

TEST_F(PlatformTest, BlobUnderAnotherKeyDoesNotOpen) {
  auto blob = protect_data(bytes_of("record"));
  ASSERT_TRUE(blob.has_value());
  ::setenv("XDG_CONFIG_HOME", (root_ / "other-user").c_str(), 1);
  auto opened = unprotect_data(*blob);
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("another key"), std::string::npos);
}

TEST_F(PlatformTest, DamagedKeyFileIsReportedAndKept) {
  std::filesystem::create_directories(key_file().parent_path());
  // Five bytes where 32 are needed: protect_data must refuse rather than replace the file, which
  // stays at 5 bytes.
  std::ofstream(key_file()) << "short";
  EXPECT_FALSE(protect_data(bytes_of("record")).has_value());
  EXPECT_EQ(std::filesystem::file_size(key_file()), 5u);
}

TEST_F(PlatformTest, AKeyThatIsNoRegularFileIsReportedAtOnceAndKept) {
  std::filesystem::create_directories(key_file().parent_path());
  ASSERT_EQ(::mkfifo(key_file().c_str(), 0600), 0);
  // Runs on another thread, so a blocking open or read of the FIFO shows up as a timeout instead
  // of hanging the test.
  auto protecting = std::async(std::launch::async, [] { return protect_data(bytes_of("record")); });
  if (protecting.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Still reading the FIFO: a writer that goes away at once ends the read, so the test ends.
    ::close(::open(key_file().c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "reading a FIFO in the key's place waited for a writer";
  }
  auto blob = protecting.get();
  ASSERT_FALSE(blob.has_value());
  EXPECT_NE(blob.error().find("not a regular file"), std::string::npos) << blob.error();
  EXPECT_TRUE(std::filesystem::is_fifo(key_file()));
}

TEST_F(PlatformTest, DataFolderFollowsXdgThenHome) {
  EXPECT_EQ(data_folder(), root_ / ".local" / "share" / "Morvantide Ro");
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(data_folder(), std::filesystem::path("/srv/data/Morvantide Ro"));
  // An empty or relative value is ignored, as if it were not set.
  for (const char* ignored : {"", "data", "./data", "~/data"}) {
    ::setenv("XDG_DATA_HOME", ignored, 1);
    EXPECT_EQ(data_folder(), root_ / ".local" / "share" / "Morvantide Ro") << '"' << ignored << '"';
  }
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(data_folder(), std::nullopt);
  ::setenv("HOME", "", 1);
  EXPECT_EQ(data_folder(), std::nullopt);
  ::setenv("HOME", "relative/home", 1);
  EXPECT_EQ(data_folder(), std::nullopt);
}

TEST_F(PlatformTest, TheKeyIgnoresAnEmptyOrRelativeConfigFolder) {
  // Both values are ignored, so each key goes under HOME/.config; removing it lets the next round
  // create it again.
  for (const char* ignored : {"", "config"}) {
    ::setenv("XDG_CONFIG_HOME", ignored, 1);
    ASSERT_TRUE(protect_data(bytes_of("record")));
    EXPECT_TRUE(std::filesystem::exists(key_file())) << '"' << ignored << '"';
    std::filesystem::remove(key_file());
  }
  // Nothing may appear relative to the working folder, where a relative value would have put it.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "morvantide-ro"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "config"));
}

TEST_F(PlatformTest, OpeningABlobNeverCreatesTheKey) {
  auto blob = protect_data(bytes_of("record"));
  ASSERT_TRUE(blob);
  // Removing the whole folder checks that unprotect_data recreates neither the key nor its folder.
  std::filesystem::remove_all(key_file().parent_path());
  auto opened = unprotect_data(*blob);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("no data protection key"), std::string::npos) << opened.error();
  EXPECT_FALSE(std::filesystem::exists(key_file().parent_path()));
}

TEST_F(PlatformTest, ComputerNameFromVariableOrHost) {
  ::setenv("COMPUTERNAME", "WERKSTATT-3", 1);
  EXPECT_EQ(computer_name(), "WERKSTATT-3");
  ::setenv("COMPUTERNAME", "", 1);
  EXPECT_EQ(computer_name(), "");
  ::setenv("COMPUTERNAME", "bad\xC3(", 1);
  // A value that fails the UTF-8 check yields nothing, while a valid non-ASCII value comes back
  // byte for byte.
  EXPECT_EQ(computer_name(), std::nullopt);
  ::setenv("COMPUTERNAME", "Stra\xC3\x9F" "e", 1);
  EXPECT_EQ(computer_name(), "Stra\xC3\x9F" "e");
  ::unsetenv("COMPUTERNAME");
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(computer_name(), std::string(host));
}

// A plain test, not the fixture, since it touches no environment variable.
TEST(PlatformClock, MillisecondsSinceBootAdvance) {
  auto first = milliseconds_since_boot();
  EXPECT_GT(first, 0u);
  ::usleep(20000);
  // Both readings are truncated to whole milliseconds, which cannot shrink a gap of at least 20 ms
  // below 20.
  EXPECT_GE(milliseconds_since_boot(), first + 20);
}

}  // namespace
}  // namespace vexo::platform
