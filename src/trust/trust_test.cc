/*
 * Tests for trusting the CA: a full run with a shell-script certutil in a temporary tools folder,
 * each way the run stops before certutil, the held ca.crt, the quoting of its path, the busy guard
 * against overlapping elevated operations, and the ten-second OS-trust cache. TrustTest pins a
 * freshly made CA in a real App with a FakeShell and a ThreadRuntime, and uses a ScriptedServer
 * that announces and serves that CA and returns whatever os_trust is set to. The script writes its
 * arguments and a copy of the file it was handed next to itself, so each test can read what
 * certutil received.
 */
#include "trust/trust.h"

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "state/fingerprint.h"
#include "client/http_client.h"
#include "support/fake_shell.h"
#include "support/standin_certificates.h"
#include "support/temp_dir.h"

namespace vexo {
namespace {

// A fresh self-signed CA certificate in PEM form.
std::string make_ca_pem(const char* name) { return testing::StandinAuthority::create(name)->ca_pem(); }

// The server as trusting the CA sees it, scripted; it counts the OS-trust checks.
class ScriptedServer : public TrustServer {
 public:
  std::optional<std::string> healthy_fingerprint(const std::shared_ptr<HttpClient>&, const TrustPin&,
                                                 const std::string&) override {
    return announced;
  }
  Expected<std::string> fetch_ca_text(const std::shared_ptr<HttpClient>&, const TrustPin&,
                                      const std::string&) override {
    return served;
  }
  // Counts every OS-trust check and keeps its URL, so tests can tell a cached answer from a fresh
  // one.
  OsTrust check_os_trust(const std::string& base_url) override {
    ++checks;
    checked_url = base_url;
    return os_trust;
  }

  std::optional<std::string> announced;
  // Fetching the CA fails until a test sets this.
  Expected<std::string> served = failure("not served");
  OsTrust os_trust = OsTrust::unknown;
  int checks = 0;
  std::string checked_url;
};

class TrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VEXO_SYSTEM_TOOLS_DIR", tools_.path().c_str(), 1);
    ca_pem_ = make_ca_pem("Vexo Test CA");
    fingerprint_ = parse_ca_pem(ca_pem_).value();
    auto shared = lock_shared(app_);
    shared->pin = TrustPin{fingerprint_, ca_pem_, "instance-1", 1};
    shared->pinned_client = pinned_client(ca_pem_).value();
    shared->data_dir = data_.path() / "Morvantide Ro";
    shared.unlock();
    server_.announced = fingerprint_;
    server_.served = ca_pem_;
    // certutil that records its arguments and the file it was given, and answers with 0.
    certutil_answers("0", 0);
  }
  void TearDown() override { ::unsetenv("VEXO_SYSTEM_TOOLS_DIR"); }

  void certutil(std::string_view body) {
    auto path = tools_.path() / "certutil";
    // The script joins its arguments with '|' into certutil.args and copies its fourth argument,
    // the certificate path, into certutil.seen, then runs the body.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.args\"\ncat \"$4\" > \"$0.seen\"\n" << body << "\n";
    // owner_all includes the execute bit the script needs.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  void certutil_answers(std::string_view code, int byte) {
    certutil("echo 'exit status: " + std::string(code) + "'; exit " + std::to_string(byte));
  }
  std::string run() {
    auto result = trust_in_os(app_, server_);
    EXPECT_TRUE(result.has_value());
    // Compact JSON of the reply or the error text, so a failed call still compares against the
    // expected string.
    return result ? json::write_compact(*result) : result.error();
  }
  std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  testing::TempDir tools_;
  testing::TempDir data_;
  testing::FakeShell shell_;
  testing::ThreadRuntime runtime_;
  App app_{Shared{}, shell_, runtime_};
  ScriptedServer server_;
  std::string ca_pem_;
  std::string fingerprint_;
};

TEST_F(TrustTest, AddsTheCheckedCaAndChecksAgain) {
  struct Case {
    std::string_view code;
    int byte;
    OsTrust after;
    std::string expected;
  };
  // The certutil answer and the later check vary; in the last case the reported exit_code is the
  // printed status, not the byte the script exits with.
  const Case cases[] = {
      {"0", 0, OsTrust::trusted, R"({"outcome":"trusted","trusted_in_os":true,"exit_code":null})"},
      {"0", 0, OsTrust::not_trusted, R"({"outcome":"not_trusted_yet","trusted_in_os":false,"exit_code":null})"},
      {"0", 0, OsTrust::unknown, R"({"outcome":"added_unchecked","trusted_in_os":null,"exit_code":null})"},
      {"2148073480", 8, OsTrust::not_trusted, R"({"outcome":"failed","trusted_in_os":false,"exit_code":2148073480})"},
  };
  for (const auto& test : cases) {
    certutil_answers(test.code, test.byte);
    server_.os_trust = test.after;
    EXPECT_EQ(run(), test.expected);
    auto certificate = lock_shared(app_)->data_dir.value() / "ca.crt";
    // The quoted parameters reach certutil as four arguments, the last being ca.crt's path
    // unchanged.
    EXPECT_EQ(read(tools_.path() / "certutil.args"), "-f|-addstore|Root|" + certificate.string() + "|");
    // certutil read exactly the PEM that was checked against the pin.
    EXPECT_EQ(read(tools_.path() / "certutil.seen"), ca_pem_);
    EXPECT_EQ(read(certificate), ca_pem_) << "ca.crt stays on disk";
    EXPECT_TRUE(platform::HeldFile::open(certificate).has_value()) << "ca.crt is released";
    EXPECT_EQ(lock_shared(app_)->os_trust.result, test.after);
    EXPECT_FALSE(lock_shared(app_)->busy);
  }
  // Every check in the loop went to the base URL of the default port.
  EXPECT_EQ(server_.checked_url, "https://127.0.0.1:8420");
  EXPECT_TRUE(shell_.events().empty());
}

TEST(TrustResult, MapsRunAndCheck) {
  struct Case {
    RunResult run;
    OsTrust trust;
    std::string expected;
  };
  // An exited run with a nonzero code is still failed, and keeps both its code and the check's
  // answer.
  const Case cases[] = {
      {RunResult::cancelled(), OsTrust::unknown, R"({"outcome":"declined","trusted_in_os":null,"exit_code":null})"},
      {RunResult::timed_out(), OsTrust::unknown, R"({"outcome":"timed_out","trusted_in_os":null,"exit_code":null})"},
      {RunResult::failed(1223), OsTrust::unknown, R"({"outcome":"failed","trusted_in_os":null,"exit_code":1223})"},
      {RunResult::exited(5), OsTrust::trusted, R"({"outcome":"failed","trusted_in_os":true,"exit_code":5})"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(json::write_compact(trust_result_json(trust_result_for(test.run, test.trust))), test.expected);
  }
}

TEST_F(TrustTest, MissingCertutilFailsWithoutACheck) {
  // Without the script the run does not exit normally, so no check follows and the unknown answer
  // is recorded without a base URL.
  std::filesystem::remove(tools_.path() / "certutil");
  EXPECT_EQ(run(), R"({"outcome":"failed","trusted_in_os":null,"exit_code":2})");
  EXPECT_EQ(server_.checks, 0);
  EXPECT_FALSE(lock_shared(app_)->os_trust.base_url.has_value()) << "an unknown answer is not kept for reuse";

  // A script that sleeps 1 s against a 50 ms wait gives timed_out.
  auto slow = tools_.path() / "slow";
  std::ofstream(slow) << "#!/bin/sh\nsleep 1\n";
  std::filesystem::permissions(slow, std::filesystem::perms::owner_all);
  EXPECT_EQ(certutil_add_root(slow, "", std::chrono::milliseconds(50)), RunResult::timed_out());
}

TEST_F(TrustTest, StopsBeforeThePromptWhenTheServerCannotBeTrusted) {
  auto other_pem = make_ca_pem("Another CA");
  auto other = parse_ca_pem(other_pem).value();
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string outcome;
  };
  // Cases follow the order of run_trust_in_os's checks; text that is not PEM gives an empty
  // fingerprint, and so a mismatch.
  const Case cases[] = {
      {"no pin", [this] { lock_shared(app_)->pin.reset(); }, "not_pinned"},
      {"no client", [this] { lock_shared(app_)->pinned_client.reset(); }, "not_pinned"},
      {"unhealthy", [this] { server_.announced.reset(); }, "unreachable"},
      {"no CA text", [this] { server_.served = failure("HTTP 503"); }, "unreachable"},
      {"other CA served", [&] { server_.served = other_pem; }, "mismatch"},
      {"other CA announced", [&] { server_.announced = other; }, "mismatch"},
      {"not PEM", [this] { server_.served = std::string("hello"); }, "mismatch"},
      {"no data folder", [this] { lock_shared(app_)->data_dir.reset(); }, "write_failed"},
  };
  for (const auto& test : cases) {
    // SetUp again restores pin, client, data folder, script and server answers; checks is not
    // reset, so the final count covers every case.
    SetUp();
    // The args file reappears only if certutil runs.
    std::filesystem::remove(tools_.path() / "certutil.args");
    test.arrange();
    EXPECT_EQ(run(), R"({"outcome":")" + test.outcome + R"(","trusted_in_os":null,"exit_code":null})") << test.name;
    EXPECT_FALSE(std::filesystem::exists(tools_.path() / "certutil.args")) << test.name << ": certutil ran";
    EXPECT_FALSE(lock_shared(app_)->busy) << test.name;
  }
  EXPECT_EQ(server_.checks, 0);
}

TEST_F(TrustTest, CaFileInUseIsWriteFailed) {
  auto folder = lock_shared(app_)->data_dir.value();
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "ca.crt") << "old";
  // An exclusive flock on the existing ca.crt keeps the export from writing and holding it; the
  // old content must survive.
  int writer = ::open((folder / "ca.crt").c_str(), O_WRONLY);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(), R"({"outcome":"write_failed","trusted_in_os":null,"exit_code":null})");
  std::string printed = ::testing::internal::GetCapturedStderr();
  // rfind from position 0 checks that stderr starts with the message.
  EXPECT_EQ(printed.rfind("could not hold ca.crt in " + folder.string() + ": ", 0), 0u) << printed;
  EXPECT_EQ(read(folder / "ca.crt"), "old");
  ::close(writer);
}

TEST_F(TrustTest, ExportChecksTheFileAgainstThePin) {
  // Two folder levels that do not exist yet.
  auto folder = data_.path() / "deep" / "Morvantide Ro";
  auto held = export_ca_file(folder, ca_pem_, fingerprint_);
  ASSERT_TRUE(held.has_value()) << held.error();
  EXPECT_EQ(held->path, folder / "ca.crt");
  // While held, another in-place write is refused.
  EXPECT_FALSE(platform::write_file_in_place(held->path, "tampered").has_value()) << "the file is held";
  held->file.close();

  auto other = export_ca_file(folder, make_ca_pem("Another CA"), fingerprint_);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), "the file on disk is not the pinned CA");
  // Invalid UTF-8 is refused before any PEM parsing.
  EXPECT_FALSE(export_ca_file(folder, "not \xff utf-8", fingerprint_).has_value());
  // After the failed exports the file opens again, so nothing still holds it.
  EXPECT_TRUE(platform::HeldFile::open(folder / "ca.crt").has_value()) << "a failed export releases the file";
}

TEST(QuotePathArg, QuotesOrRefuses) {
  EXPECT_EQ(quote_path_arg("/home/ana/.local/share/Morvantide Ro/ca.crt"),
            R"(-f -addstore Root "/home/ana/.local/share/Morvantide Ro/ca.crt")");
  EXPECT_EQ(quote_path_arg(R"(/data\dir\)"), R"(-f -addstore Root "/data\dir\\")");
  EXPECT_EQ(quote_path_arg(R"(/a"b/ca.crt)"), std::nullopt);
  EXPECT_EQ(quote_path_arg("/bad\xc3/ca.crt"), std::nullopt);
  // What the tool receives is the path unchanged.
  for (std::string path : {"/a b/ca.crt", R"(/data\dir\)", R"(/x\\y/ca.crt)"}) {
    // Splitting the quoted argument back gives four parts whose last is the original path, inner
    // and trailing backslashes included.
    auto arguments = platform::split_command_line(*quote_path_arg(path));
    ASSERT_EQ(arguments.size(), 4u);
    EXPECT_EQ(arguments[3], path);
  }
}

TEST_F(TrustTest, OverlappingElevatedOperationsAreBusy) {
  auto release = tools_.path() / "release";
  // A certutil that waits up to 500 x 10 ms for the release file and then exits 0, keeping the
  // first run busy meanwhile.
  certutil("i=0; while [ ! -e '" + release.string() + "' ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done; exit 0");
  std::optional<Expected<json::Value>> first;
  std::thread waiting([&] { first = trust_in_os(app_, server_); });
  // Polls up to 500 x 2 ms until the first run has set busy.
  for (int i = 0; i < 500 && !lock_shared(app_)->busy; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto second = trust_in_os(app_, server_);
  // The service start is refused with "busy" too while the trust run waits.
  auto start = start_service(app_);
  std::ofstream(release) << "";
  waiting.join();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "busy");
  ASSERT_FALSE(start.has_value());
  EXPECT_EQ(start.error(), "busy");
  ASSERT_TRUE(first && first->has_value());
  // server_.os_trust is still unknown, so exit 0 ends as added_unchecked.
  EXPECT_EQ(*first->value().find("outcome"), json::Value("added_unchecked"));
  // The first run cleared busy on its way out, so a new run is accepted.
  EXPECT_TRUE(trust_in_os(app_, server_).has_value());
}

TEST_F(TrustTest, OsTrustCacheServesRecentKnownAnswersForTheSamePort) {
  server_.os_trust = OsTrust::trusted;
  // The first call checks, and the second is served from the record, leaving one check.
  EXPECT_EQ(os_trust_state(app_, server_).value(), json::Value(true));
  EXPECT_EQ(os_trust_state(app_, server_).value(), json::Value(true));
  EXPECT_EQ(server_.checks, 1);

  auto age_record = [&](std::chrono::milliseconds age) {
    lock_shared(app_)->os_trust.checked = std::chrono::steady_clock::now() - age;
  };
  // 9.5 s truncates to 9 whole seconds, still within the limit; at 10 s the record is too old and
  // a second check runs.
  age_record(std::chrono::milliseconds(9500));
  EXPECT_EQ(cached_os_trust(app_, server_), OsTrust::trusted);
  EXPECT_EQ(server_.checks, 1) << "9.5 s counts as 9 whole seconds";
  age_record(std::chrono::milliseconds(10000));
  server_.os_trust = OsTrust::not_trusted;
  EXPECT_EQ(os_trust_state(app_, server_).value(), json::Value(false));
  EXPECT_EQ(server_.checks, 2);

  // A new port changes the base URL, so the record no longer matches and a third check runs.
  lock_shared(app_)->port = 9443;  // another port is another server
  EXPECT_EQ(cached_os_trust(app_, server_), OsTrust::not_trusted);
  EXPECT_EQ(server_.checks, 3);
  EXPECT_EQ(server_.checked_url, "https://127.0.0.1:9443");
  lock_shared(app_)->os_trust.base_url.reset();  // what set_port does
  EXPECT_EQ(cached_os_trust(app_, server_), OsTrust::not_trusted);
  EXPECT_EQ(server_.checks, 4);

  // Unknown answers are recorded without a base URL, so both calls below check again, making
  // checks 5 and 6.
  server_.os_trust = OsTrust::unknown;
  age_record(std::chrono::milliseconds(20000));
  EXPECT_EQ(os_trust_state(app_, server_).value(), json::Value(nullptr));
  EXPECT_EQ(os_trust_state(app_, server_).value(), json::Value(nullptr));
  EXPECT_EQ(server_.checks, 6) << "an unknown answer is never served from the cache";
}

TEST(OsTrustCheck, NoAnswerIsUnknown) {
  // Nothing listens on port 1: no answer, and no TLS failure either.
  EXPECT_EQ(check_os_trust("https://127.0.0.1:1"), OsTrust::unknown);
}

}  // namespace
}  // namespace vexo
