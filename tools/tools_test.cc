// The two stand-in tools, run the way the Assistant runs them, against a scripted systemctl and
// a temporary CA folder.


#include <fstream>

#include <gtest/gtest.h>

#include "service/service.h"
#include "support/standin_certificates.h"
#include "support/temp_dir.h"

namespace vexo {
namespace {

// Fixture that points the tools, through environment variables, at scripts and a certificate path
// inside a fresh temporary folder; the tests expect the tools to call those scripts instead of the
// system's programs.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VEXO_SYSTEMCTL", (folder_.path() / "systemctl").c_str(), 1);
    ::setenv("VEXO_CA_CERTIFICATE_FILE", destination().c_str(), 1);
    ::setenv("VEXO_UPDATE_CA_CERTIFICATES", (folder_.path() / "update-ca-certificates").c_str(), 1);
    // The default store refresh only leaves "update-ca-certificates.ran" beside itself, which the
    // certutil test checks to learn that the refresh ran.
    script("update-ca-certificates", "touch \"$0.ran\"");
  }
  void TearDown() override {
    // Unset so that tests run later in the same process fall back to the real programs and paths.
    for (const char* name : {"VEXO_SYSTEMCTL", "VEXO_CA_CERTIFICATE_FILE", "VEXO_UPDATE_CA_CERTIFICATES"}) ::unsetenv(name);
  }
  void script(std::string_view name, std::string_view body) {
    auto path = folder_.path() / name;
    // The ofstream is a temporary, so it is closed before the permissions call; rewriting the same
    // name replaces the script between cases.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // owner_all includes the execute bit, which the shebang needs for the script to be run
    // directly.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::filesystem::path destination() const { return folder_.path() / "ca-certificates" / "morvantide-ro-server.crt"; }
  // The parameters stay one string, quoting included, so each case can test how the tool splits
  // and checks its command line.
  RunResult sc(std::string_view parameters) {
    return run_elevated(VEXO_SC_PROGRAM, parameters, std::chrono::seconds(10), Elevation::direct);
  }
  RunResult certutil(std::string_view parameters) {
    return run_elevated(VEXO_CERTUTIL_PROGRAM, parameters, std::chrono::seconds(10), Elevation::direct);
  }
  std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    // A missing file reads as an empty string, not an error.
    return {std::istreambuf_iterator<char>(in), {}};
  }

  testing::TempDir folder_;
};

TEST_F(ToolTest, ScAnswersWithTheServiceCodes) {
  // The scripted systemctl logs its calls and answers "show" with the given state, "start" with
  // the given exit code.
  auto systemd = [](std::string_view load, std::string_view active, int start_code) {
    // Each call appends its arguments to "systemctl.log", named from $0, so the calls can be
    // checked after a run.
    return "echo \"$*\" >> \"$0.log\"\nif [ \"$1\" = show ]; then echo LoadState=" + std::string(load) +
           "; echo ActiveState=" + std::string(active) + "; echo SubState=x; exit 0; fi\nexit " +
           std::to_string(start_code);
  };
  struct Case {
    std::string systemctl;
    std::string_view parameters;
    RunResult expected;
  };
  // A start exit code of 5 must map to 1060, and a name holding "; " must be refused with 87
  // before systemctl is ever asked.
  const Case cases[] = {
      {systemd("loaded", "inactive", 0), "start vexo", RunResult::exited(0)},
      {systemd("loaded", "active", 0), "start vexo", RunResult::exited(1056)},
      {systemd("not-found", "inactive", 0), "start vexo", RunResult::exited(1060)},
      {systemd("loaded", "inactive", 5), "start vexo", RunResult::exited(1060)},
      {systemd("loaded", "failed", 1), "start vexo", RunResult::exited(1)},
      {"echo 'System has not been booted with systemd' >&2; exit 1", "start vexo", RunResult::exited(1)},
      {systemd("loaded", "inactive", 0), "stop vexo", RunResult::exited(87)},
      {systemd("loaded", "inactive", 0), "start \"vexo; reboot\"", RunResult::exited(87)},
  };
  for (const auto& test : cases) {
    script("systemctl", test.systemctl);
    EXPECT_EQ(sc(test.parameters), test.expected) << test.systemctl << " / " << test.parameters;
  }
  // The log is removed so that it holds only this one run: exactly one state query, then one
  // start.
  script("systemctl", systemd("loaded", "inactive", 0));
  std::filesystem::remove(folder_.path() / "systemctl.log");
  sc("start vexo");
  EXPECT_EQ(read(folder_.path() / "systemctl.log"),
            "show vexo.service --property=LoadState,ActiveState,SubState\nstart vexo.service\n");
}

std::string make_certificate_pem() {
  return testing::StandinAuthority::create("Tool Test CA")->ca_pem();
}

TEST_F(ToolTest, CertutilInstallsTheCertificateAndRefreshesTheStore) {
  auto source = folder_.path() / "data dir" / "ca.crt";
  std::filesystem::create_directories(source.parent_path());
  std::string pem = make_certificate_pem();
  // Text ahead of the PEM block checks that only the certificate itself is copied into the store.
  std::ofstream(source) << "leading text\n" << pem;

  EXPECT_EQ(certutil("-f -addstore Root \"" + source.string() + "\""), RunResult::exited(0));
  EXPECT_EQ(read(destination()), pem) << "only the certificate reaches the store";
  EXPECT_EQ(std::filesystem::status(destination()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "update-ca-certificates.ran"));

  std::ofstream(folder_.path() / "junk.crt") << "not a certificate";
  struct Case {
    std::string parameters;
    std::uint32_t code;
  };
  // Each of these runs must fail with its own code; the check after the loop proves none of them
  // touched the installed file.
  const Case cases[] = {
      {"-f -addstore Root \"" + (folder_.path() / "missing.crt").string() + "\"", 0x80070002},
      {"-f -addstore Root \"" + (folder_.path() / "junk.crt").string() + "\"", 0x8009310B},
      {"-f -addstore My \"" + source.string() + "\"", 0x80070057},
      {"-delstore Root \"" + source.string() + "\"", 0x80070057},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(certutil(test.parameters), RunResult::exited(test.code)) << test.parameters;
  }
  EXPECT_EQ(read(destination()), pem) << "a failed run leaves the store as it was";

  script("update-ca-certificates", "exit 1");
  // The certificate is valid here, yet a failing store refresh must still make the whole run fail.
  EXPECT_EQ(certutil("-f -addstore Root \"" + source.string() + "\""), RunResult::exited(0x80004005));
}

}  // namespace
}  // namespace vexo
