#pragma once
// A test fixture with a running stand-in server, its default world, and a client pinned to the
// stand-in's CA: the starting point of every test that talks HTTPS to the server.

#include <gtest/gtest.h>

#include <memory>

#include "client/http_client.h"
#include "support/standin_server.h"
#include "support/standin_world.h"

namespace vexo::testing {

class PinnedStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = StandinServer::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    world = std::make_unique<StandinWorld>(*server);
    auto client = pinned_client(server->ca_pem());
    ASSERT_TRUE(client) << client.error();
    pinned = *client;
  }
  // The server stops (and joins its connection threads) before the world its routes call into
  // is destroyed.
  void TearDown() override { server.reset(); }

  std::unique_ptr<StandinServer> server;
  std::unique_ptr<StandinWorld> world;
  std::shared_ptr<HttpClient> pinned;
};

}  // namespace vexo::testing
