// vexo-standin: the HTTPS stand-in for the local maintenance server, run by hand or by the
// whole-program tests.
//
//   vexo-standin [--port N] [--data DIR]
//
// --port 0 listens on a free port. It prints "port N", "invite XXXX-XXXX", "fingerprint sha256:…" and "instance …" on lines of
// their own at start and runs until it is interrupted. With --data the CA, the instance id and the
// whole world (people, paired PCs and phones, plant, work orders, backups) are kept in DIR, saved
// within a second of every change and at the end, so a restarted stand-in is the same server and a
// paired PC stays paired; without it every start is a new one. A fresh world is empty but for its
// administrator; every start prints a new invite for the administrator.
// SIGUSR1 prints "requests N connections M": the requests answered and the TLS connections opened
// since start, so a benchmark can count what an idle client costs the server.
// The phone's part of the setup is played with the /standin/ routes, for example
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

// Written whole beside the old file and moved over it, so a stop midway keeps the old world.
bool replace_file(const std::filesystem::path& path, const std::string& text) {
  auto sibling = path;
  sibling += ".tmp";
  if (!write_file(sibling, text)) return false;
  std::error_code error;
  std::filesystem::rename(sibling, path, error);
  return !error;
}

constexpr const char* world_file = "standin-world.json";

std::string world_text(const vexo::testing::StandinWorld& world, const vexo::testing::StandinAdmin& admin) {
  return vexo::json::write_pretty(vexo::json::Object{{"world", world.state()}, {"admin", admin.state()}}) + "\n";
}

vexo::Status restore_world(const std::string& text, vexo::testing::StandinWorld& world,
                           vexo::testing::StandinAdmin& admin) {
  auto parsed = vexo::json::parse(text);
  if (!parsed) return vexo::failure(parsed.error().text());
  const vexo::json::Value* kept_world = parsed->is_object() ? parsed->find("world") : nullptr;
  const vexo::json::Value* kept_admin = parsed->is_object() ? parsed->find("admin") : nullptr;
  if (!kept_world || !kept_admin) return vexo::failure("world and admin are required");
  // A world that does not read ends the start, so a half-restored one never serves.
  if (auto read = world.restore(*kept_world); !read) return read;
  return admin.restore(*kept_admin);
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
  sigaddset(&signals, SIGHUP);  // its terminal closed: it ends as on Ctrl+C, with the world saved
  sigaddset(&signals, SIGUSR1);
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
  std::optional<vexo::testing::StandinAdminPerson> administrator;
  if (data) {
    if (auto kept = read_file(*data / world_file)) {
      if (auto restored = restore_world(*kept, world, admin); !restored) {
        // The file is left as it is: it may hold a paired PC that a fix of the file brings back.
        std::cerr << "vexo-standin: cannot read " << (*data / world_file).string() << ": " << restored.error()
                  << "\nMove it away to start with a fresh world.\n";
        return 1;
      }
      for (const auto& person : admin.people()) {
        if (person.role == "admin") {
          administrator = person;
          break;
        }
      }
    }
  }
  if (!administrator) administrator = admin.add_person("Administrator", "admin");
  std::string invite = world.issue_invite({administrator->person_id, "admin", administrator->password.has_value()});
  auto save = [&] {
    if (data && !replace_file(*data / world_file, world_text(world, admin))) {
      std::cerr << "vexo-standin: could not save the world in " << data->string() << "\n";
    }
  };
  save();

  std::cout << "port " << (*server)->port() << "\n"
            << "invite " << invite << "\n"
            << "fingerprint " << (*server)->ca_fingerprint() << "\n"
            << "instance " << world.instance_id() << std::endl;

  // Requests that may change the world are looked for every second; the log is emptied each
  // time so that it does not grow with the health checks, and its count is kept here instead.
  const timespec second{1, 0};
  std::size_t answered = 0;
  for (;;) {
    const int received = sigtimedwait(&signals, nullptr, &second);
    const auto requests = (*server)->take_log();
    answered += requests.size();
    bool changed = false;
    for (const auto& request : requests) changed = changed || request.method != "GET";
    if (changed) save();
    if (received == SIGUSR1) {
      std::cout << "requests " << answered << " connections " << (*server)->tls_connections() << std::endl;
    } else if (received > 0) {
      break;
    }
  }
  save();
  return 0;
}
