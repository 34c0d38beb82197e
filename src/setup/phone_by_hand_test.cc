// The phone's part of the setup played by hand with scripts/standin.sh, as a newcomer without a
// phone does it: against the stand-in that the program talks to, with the invite and the first
// task that the program's own commands made.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "setup/first_task.h"
#include "setup/people_setup.h"
#include "support/admin_harness.h"

namespace vexo {
namespace {

using testing::AdminHarness;
using ::testing::HasSubstr;

struct Outcome {
  int status = -1;
  std::string output;  // standard output and error together
};

// The stand-in's folder as scripts/run.sh leaves it: its CA, and its log with the port.
class StandinFolder {
 public:
  StandinFolder(std::uint16_t port, const std::string& ca_pem) {
    std::filesystem::create_directories(folder());
    std::ofstream(folder() / "standin-ca.pem") << ca_pem;
    std::ofstream(folder() / "standin.log") << "port " << port << "\ninvite ABCD-EFGH\n";
  }

  std::filesystem::path folder() const { return state_.path() / "morvantide-ro-standin"; }

  Outcome run(const std::string& arguments) const {
    const std::string command = "XDG_STATE_HOME='" + state_.path().string() + "' bash '" VEXO_STANDIN_SCRIPT "' " +
                                arguments + " 2>&1";
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return outcome;
    std::array<char, 512> chunk{};
    while (std::size_t read = std::fread(chunk.data(), 1, chunk.size(), pipe)) outcome.output.append(chunk.data(), read);
    const int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
  }

 private:
  testing::TempDir state_;
};

std::string person_id(const Expected<json::Value>& created) {
  EXPECT_TRUE(created) << created.error();
  return created ? created->as_string() : "";
}

TEST(PhoneByHand, SignsThePhoneInAndMarksTheFirstTaskDone) {
  AdminHarness harness;
  StandinFolder standin(harness.server->port(), harness.server->ca_pem());

  auto early = standin.run("task done");
  EXPECT_EQ(early.status, 1);
  EXPECT_THAT(early.output, HasSubstr("The stand-in has no open work order: create the first task in the window first."));

  const std::string technician =
      person_id(create_person(*harness.app, "Tom Tech", "technician", std::nullopt, std::nullopt));
  auto invite = person_invite(*harness.app, technician);
  ASSERT_TRUE(invite) << invite.error();
  const std::string code = invite->find("code")->as_string();
  // Typed as it was read off the window, in small letters and with a blank for the dash.
  std::string typed = code;
  std::ranges::transform(typed, typed.begin(), [](unsigned char c) { return std::tolower(c); });
  typed[4] = ' ';

  auto signed_in = standin.run("phone '" + typed + "'");
  EXPECT_EQ(signed_in.status, 0) << signed_in.output;
  EXPECT_EQ(signed_in.output, "A phone signed in with the invite " + code + ".\n");
  std::vector<std::string> phones;
  for (const auto& request : harness.server->requests_to("/standin/phones")) phones.push_back(request.body);
  EXPECT_EQ(phones, std::vector<std::string>{R"({"code": ")" + code + R"("})"});

  // An invite works once.
  auto again = standin.run("phone " + code);
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.output, HasSubstr("The stand-in took no phone with " + code + ": the invite code is unknown or used."));

  auto task = create_first_task(*harness.app, "Check in from your phone", std::nullopt, technician, std::nullopt);
  ASSERT_TRUE(task) << task.error();
  auto done = standin.run("task done");
  EXPECT_EQ(done.status, 0) << done.output;
  EXPECT_EQ(done.output, task->find("number")->as_string() + " “Check in from your phone” is done.\n");
  auto orders = harness.admin->work_orders();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].status, "done");

  // Only an open task is done again: a later one, not the first.
  auto later = standin.run("task done");
  EXPECT_EQ(later.status, 1);
  EXPECT_THAT(later.output, HasSubstr("no open work order"));
}

// A port on this PC that nothing listens on (it was free a moment ago).
std::uint16_t closed_port() {
  int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(socket_fd);
  return ntohs(address.sin_port);
}

TEST(PhoneByHand, SaysWhatStandsInTheWay) {
  AdminHarness harness;
  auto other = testing::StandinServer::start();
  ASSERT_TRUE(other) << other.error();
  const std::uint16_t port = harness.server->port();
  const std::string ca = harness.server->ca_pem();

  struct Case {
    std::string what;
    std::uint16_t port;
    std::string ca_pem;
    std::string arguments;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"no command", port, ca, "", 2, "usage: bash scripts/standin.sh phone CODE | task done"},
      {"a phone without a code", port, ca, "phone", 2, "usage:"},
      {"another task command", port, ca, "task start", 2, "usage:"},
      {"a code that is no invite", port, ca, "phone ABCD-EFG1", 1,
       "Not an invite code: ABCD-EFG1 (eight letters and digits from 2 to 7, as XXXX-XXXX)."},
      {"a code nobody issued", port, ca, "phone ABCD-EFGH", 1,
       "The stand-in took no phone with ABCD-EFGH: the invite code is unknown or used."},
      {"a stand-in that has ended", closed_port(), ca, "task done", 1, "Nothing answers as the stand-in on 127.0.0.1:"},
      {"another server than the folder's stand-in", port, (*other)->ca_pem(), "task done", 1,
       "is not the stand-in of this folder: its certificate is not signed by standin-ca.pem"},
  };
  for (const auto& c : cases) {
    StandinFolder standin(c.port, c.ca_pem);
    auto outcome = standin.run(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << c.what << ": " << outcome.output;
    EXPECT_THAT(outcome.output, HasSubstr(c.says)) << c.what;
  }
  EXPECT_TRUE(harness.admin->work_orders().empty());
  EXPECT_TRUE(harness.admin->invites().empty());

  // Without the folder there is no stand-in to talk to.
  StandinFolder empty(port, ca);
  std::filesystem::remove_all(empty.folder());
  auto outcome = empty.run("task done");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.output, HasSubstr("No stand-in server was started here (nothing in " + empty.folder().string() +
                                        "): start it with bash scripts/run.sh."));
}

}  // namespace
}  // namespace vexo
