// The stand-in's worlds survive a save and a restore, so that a restarted vexo-standin --data
// is the same server to a PC paired with it; a damaged state changes nothing.

#include <gtest/gtest.h>

#include "support/standin_admin.h"
#include "support/standin_world.h"

namespace vexo::testing {
namespace {

// Members are built in declaration order: the server, then the world, which adds its routes to it,
// then the admin over the world. Each Stand is a fresh server with its own CA and instance id.
struct Stand {
  std::unique_ptr<StandinServer> server = std::move(*StandinServer::start());
  StandinWorld world{*server};
  StandinAdmin admin{world};
};

// The world is written compact and the admin pretty, so both writers are shown to read back. The
// saved station token must then sign in on the second server as the same person.
TEST(StandinState, APairedStationAndThePlantSurviveARestore) {
  Stand first;
  auto administrator = first.admin.add_person("Administrator", "admin", "ana@example.com");
  auto station = first.admin.pair_station(administrator.person_id, "Linux PC · desk");
  first.world.set_instance_id("srv_KEPT");
  const json::Value world_state = first.world.state();
  const json::Value admin_state = first.admin.state();

  Stand second;
  ASSERT_TRUE(second.world.restore(json::parse(json::write_compact(world_state)).value()));
  ASSERT_TRUE(second.admin.restore(json::parse(json::write_pretty(admin_state)).value()));
  EXPECT_EQ(second.world.instance_id(), "srv_KEPT");
  EXPECT_EQ(second.world.state(), world_state);
  EXPECT_EQ(second.admin.state(), admin_state);
  LoggedRequest logged{"GET", "/api/session", {}, ""};
  auto caller = second.world.authorize(StandinRequest{logged, {}, station.token});
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->person_id, administrator.person_id);
  ASSERT_EQ(second.admin.people().size(), 1u);
  EXPECT_EQ(second.admin.people()[0].email, "ana@example.com");
}

TEST(StandinState, ADamagedStateIsRefusedAndChangesNothing) {
  Stand first;
  auto administrator = first.admin.add_person("Administrator", "admin");
  first.admin.pair_station(administrator.person_id, "Linux PC · desk");
  const std::string good = json::write_compact(first.world.state());

  struct Case {
    std::string from, to, problem;
  };
  // Each case edits the first match: seq_high becomes text, with its number moved under an ignored
  // key "old"; refusal is renamed away; an id starting "nod" is renamed, so whether a node or a
  // token is hit, a token names no node.
  const std::vector<Case> cases = {
      {"\"seq_high\":", "\"seq_high\":\"x\",\"old\":", "world: seq_high is not a whole number"},
      {"\"refusal\":null", "\"gone\":null", "world.nodes[]: refusal is missing"},
      {"\"node_id\":\"nod", "\"node_id\":\"other", "world: a token names the unknown node"},
  };
  for (const auto& each : cases) {
    std::string damaged = good;
    const auto at = damaged.find(each.from);
    ASSERT_NE(at, std::string::npos) << each.from;
    damaged.replace(at, each.from.size(), each.to);
    Stand second;
    const json::Value before = second.world.state();
    auto restored = second.world.restore(json::parse(damaged).value());
    ASSERT_FALSE(restored) << damaged;
    EXPECT_NE(restored.error().find(each.problem), std::string::npos) << restored.error();
    EXPECT_EQ(second.world.state(), before);
  }
  Stand third;
  // An org with none of its fields fails at its first read, and no person appears.
  EXPECT_FALSE(third.admin.restore(json::Object{{"org", json::Object{}}}));
  EXPECT_EQ(third.admin.people().size(), 0u);
}

}  // namespace
}  // namespace vexo::testing
