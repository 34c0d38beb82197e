#pragma once
// What the server link's tests share: an App over a temporary data folder with the recording shell
// and a runtime of plain threads, and a stand-in server with its default world.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "state/shared.h"
#include "client/http_client.h"
#include "json/json.h"
#include "support/fake_shell.h"
#include "support/standin_server.h"
#include "support/standin_world.h"
#include "support/temp_dir.h"

namespace vexo::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

class LinkHarness {
 public:
  // `prepare` may change the Shared the App starts with (port, pin, node, invite…).
  explicit LinkHarness(const std::function<void(Shared&)>& prepare = {}) {
    Shared shared;
    shared.data_dir = folder.path() / "Morvantide Ro";
    shared.session = initial_session();
    if (prepare) prepare(shared);
    app = std::make_unique<App>(std::move(shared), shell, runtime);
  }
  ~LinkHarness() { runtime.join_all(); }

  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path file(std::string_view name) const { return folder.path() / "Morvantide Ro" / name; }

  // Payloads of the recorded events with this name, parsed.
  std::vector<json::Value> payloads(std::string_view name) const {
    std::vector<json::Value> result;
    for (const auto& event : shell.events(name)) result.push_back(parsed(event.payload));
    return result;
  }

  TempDir folder;
  FakeShell shell;
  ThreadRuntime runtime;
  std::unique_ptr<App> app;

 private:
  std::filesystem::path data_dir_ = folder.path() / "Morvantide Ro";
};

// The stand-in server with its default world.
struct Standin {
  Standin() {
    auto started = StandinServer::start();
    EXPECT_TRUE(started) << (started ? "" : started.error());
    server = std::move(*started);
    world = std::make_unique<StandinWorld>(*server);
  }
  // The server stops (and joins its connection threads) before the world its routes call into
  // is destroyed.
  ~Standin() { server.reset(); }
  std::unique_ptr<StandinServer> server;
  std::unique_ptr<StandinWorld> world;
};

// Shared as the watcher leaves it after pinning this stand-in's CA.
inline void pin_to(Shared& shared, StandinServer& server, const std::string& instance_id) {
  shared.port = server.port();
  shared.pin = TrustPin{server.ca_fingerprint(), server.ca_pem(), instance_id, 1};
  auto client = pinned_client(server.ca_pem());
  EXPECT_TRUE(client);
  if (client) shared.pinned_client = *client;
}

inline const std::string& text_of(const json::Value& object, std::string_view key) {
  static const std::string none = "<absent>";
  const json::Value* value = object.find(key);
  return value && value->is_string() ? value->as_string() : none;
}

}  // namespace vexo::testing
