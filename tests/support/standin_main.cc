// vexo-standin: the HTTPS stand-in for the local maintenance server, run by hand or by the
// whole-program tests.
//
//   vexo-standin [--port N] [--data DIR]
//
// --port 0 listens on a free port. It prints "port N", "invite XXXX-XXXX", "fingerprint sha256:…" and "instance …" on lines of
// their own at start and runs until it is interrupted. With --data the CA and the instance id are
// kept in DIR, so a restarted stand-in is the same server; without it every start is a new one.
// The administration world (standin_admin.h) starts empty but for its administrator, whose invite
// is printed; the phone's part of the setup is played with the /standin/ routes, for example
//   curl -k -d '{"code":"ABCD-EFGH"}' https://127.0.0.1:8420/standin/phones

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "support/standin_admin.h"
#include "support/standin_server.h"
#include "support/standin_world.h"

namespace {

using vexo::testing::StandinAuthority;

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

int usage(const std::string& problem) {
  std::cerr << "vexo-standin: " << problem << "\nusage: vexo-standin [--port N] [--data DIR]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 8420;
  std::optional<std::filesystem::path> data;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if ((argument == "--port" || argument == "--data") && i + 1 == argc) {
      return usage(argument + " needs a value");
    }
    if (argument == "--port") {
      std::string value = argv[++i];
      unsigned number = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
      if (error != std::errc() || end != value.data() + value.size() || number > 65535) {
        return usage("not a port: " + value);
      }
      port = static_cast<std::uint16_t>(number);
    } else if (argument == "--data") {
      data = argv[++i];
    } else {
      return usage("unknown argument " + argument);
    }
  }

  vexo::testing::StandinServer::Options options;
  options.port = port;
  std::optional<std::string> instance_id;
  if (data) {
    std::error_code ignored;
    std::filesystem::create_directories(*data, ignored);
    auto pem = read_file(*data / "standin-ca.pem");
    auto key = read_file(*data / "standin-ca.key");
    if (pem && key) {
      auto kept = StandinAuthority::load(*pem, *key);
      if (!kept) return usage("cannot use the CA in " + data->string() + ": " + kept.error());
      options.authority = std::move(*kept);
    }
    if (auto kept_id = read_file(*data / "standin-instance"); kept_id && !kept_id->empty()) {
      instance_id = *kept_id;
    }
  }

  // Signals are taken by sigwait below, not by a handler, so every thread must block them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto server = vexo::testing::StandinServer::start(std::move(options));
  if (!server) {
    std::cerr << "vexo-standin: " << server.error() << "\n";
    return 1;
  }
  vexo::testing::StandinWorld world(**server);
  if (instance_id) world.set_instance_id(*instance_id);
  if (data) {
    bool kept = write_file(*data / "standin-ca.pem", (*server)->ca_pem()) &&
                write_file(*data / "standin-ca.key", (*server)->ca_key_pem()) &&
                write_file(*data / "standin-instance", world.instance_id());
    if (!kept) std::cerr << "vexo-standin: could not keep the CA in " << data->string() << "\n";
    std::filesystem::permissions(*data / "standin-ca.key", std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write);
  }
  vexo::testing::StandinAdmin admin(world);
  auto administrator = admin.add_person("Administrator", "admin");
  std::string invite = world.issue_invite({administrator.person_id, "admin", false});

  std::cout << "port " << (*server)->port() << "\n"
            << "invite " << invite << "\n"
            << "fingerprint " << (*server)->ca_fingerprint() << "\n"
            << "instance " << world.instance_id() << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
