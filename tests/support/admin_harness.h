#pragma once
// What the tests of the administration commands share: the stand-in with its administration
// world, and an App over a temporary data folder that has pinned the stand-in's CA and paired as
// its administrator's station (or less, as the test asks).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/server_connection.h"
#include "state/records.h"
#include "state/shared.h"
#include "client/http_client.h"
#include "json/json.h"
#include "support/fake_shell.h"
#include "support/standin_admin.h"
#include "support/standin_server.h"
#include "support/standin_world.h"
#include "support/temp_dir.h"

namespace vexo::testing {

class AdminHarness {
 public:
  enum class Start {
    paired,         // pinned, and a station node with its token and person
    token_dropped,  // pinned, a station node without token or person (after a session loss)
    no_pin,         // the station node of `paired`, but no pinned client
  };

  explicit AdminHarness(Start start = Start::paired) {
    auto started = StandinServer::start();
    if (!started) {
      ADD_FAILURE() << started.error();
      std::abort();
    }
    server = std::move(*started);
    world = std::make_unique<StandinWorld>(*server);
    admin = std::make_unique<StandinAdmin>(*world);
    administrator = admin->add_person("Ada Admin", "admin", "ada@example.org");
    station = admin->pair_station(administrator.person_id, "Linux PC · TEST");

    Shared shared;
    shared.data_dir = data_dir;
    shared.port = server->port();
    shared.session = initial_session();
    if (start != Start::no_pin) {
      auto client = pinned_client(server->ca_pem());
      EXPECT_TRUE(client);
      if (client) shared.pinned_client = *client;
    }
    StationNode node{station.node.node_id, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                     station.token, administrator.person_id, 1};
    if (start == Start::token_dropped) {
      node.token.reset();
      node.person_id.reset();
      node.paired_at.reset();
    }
    shared.station = node;
    app = std::make_unique<App>(std::move(shared), shell, runtime);
  }
  // The server stops (and joins its connection threads) before the worlds its routes call into
  // are destroyed.
  ~AdminHarness() {
    runtime.join_all();
    server.reset();
  }

  std::optional<StationNode> station_node() {
    auto shared = lock_shared(*app);
    return shared->station;
  }
  SessionState session() {
    auto shared = lock_shared(*app);
    return shared->session;
  }
  // Whether the session was lost: the node kept no token and "session" was emitted.
  bool session_lost() {
    auto node = station_node();
    return node && !node->token && !shell.events("session").empty();
  }

  // "METHOD /path" of every request to the administration API, in order.
  std::vector<std::string> admin_requests() const {
    std::vector<std::string> lines;
    for (const auto& request : server->requests()) {
      if (request.path().starts_with("/api/admin") || request.path() == "/api/session") {
        lines.push_back(request.method + " " + request.target);
      }
    }
    return lines;
  }
  // The body of the only request to `path`.
  std::string body_sent_to(std::string_view path) const {
    auto requests = server->requests_to(path);
    EXPECT_EQ(requests.size(), 1u) << path;
    return requests.empty() ? std::string("<none>") : requests.back().body;
  }

  std::unique_ptr<StandinServer> server;
  std::unique_ptr<StandinWorld> world;
  std::unique_ptr<StandinAdmin> admin;
  StandinAdminPerson administrator;
  StandinPairedStation station;

  TempDir folder;
  std::filesystem::path data_dir = folder.path() / "Morvantide Ro";
  FakeShell shell;
  ThreadRuntime runtime;
  std::unique_ptr<App> app;
};

inline std::string compact(const Expected<json::Value>& result) {
  return result ? json::write_compact(*result) : "error: " + result.error();
}

inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace vexo::testing
