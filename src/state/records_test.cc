/*
 * Checks the exact JSON of both records, the node label under different COMPUTERNAME settings, the
 * session event and the clock. ComputerName sets or unsets COMPUTERNAME for one scope and puts the
 * earlier value back afterwards, so no case leaks into another case or test.
 */
#include "state/records.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>

#include "state/shared.h"
#include "support/fake_shell.h"

namespace vexo {
namespace {

class ComputerName {
 public:
  explicit ComputerName(const char* value) {
    // The old value is saved before it is changed, so the destructor can restore it.
    if (const char* old = std::getenv("COMPUTERNAME")) saved_ = old;
    if (value) {
      setenv("COMPUTERNAME", value, 1);
    } else {
      unsetenv("COMPUTERNAME");
    }
  }
  // Restores the saved value, or unsets the variable when none was set before.
  ~ComputerName() {
    if (saved_) {
      setenv("COMPUTERNAME", saved_->c_str(), 1);
    } else {
      unsetenv("COMPUTERNAME");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(Records, InitialSessionSerialisesEveryKeyInOrder) {
  ComputerName name("PLANT-PC");
  EXPECT_EQ(json::write_compact(serialize_session_state(initial_session())),
            R"({"phase":"waiting","person_id":null,"role":null,"node_id":null,)"
            R"("label":"Linux PC · PLANT-PC","error":null,"refused":null})");
}

// Nine fields are optional, and each appears as null.
TEST(Records, CheckingRecordIsGreyWithNineNulls) {
  EXPECT_EQ(json::write_compact(serialize_health(checking_health())),
            R"({"lamp":"grey","reason":"checking","version":null,"instance_id":null,)"
            R"("fingerprint":null,"pinned":null,"detail":null,"checked_at":null,)"
            R"("seq_high":null,"journal_exported_seq":null,"journal_exported_at":null})");
}

TEST(Records, FullHealthKeepsLargeIntegersAndEscapesTexts) {
  HealthState health;
  health.lamp = Lamp::red;
  health.reason = HealthReason::fingerprint_changed;
  // Quotes, a backslash and a line feed must come out escaped.
  health.detail = "say \"hi\"\\\n";
  // The largest uint64 value must be written digit for digit, not rounded through a floating-point
  // type.
  health.checked_at = 18446744073709551615ull;
  health.seq_high = 0;
  EXPECT_EQ(json::write_compact(serialize_health(health)),
            R"({"lamp":"red","reason":"fingerprint_changed","version":null,"instance_id":null,)"
            R"("fingerprint":null,"pinned":null,"detail":"say \"hi\"\\\n",)"
            R"("checked_at":18446744073709551615,"seq_high":0,"journal_exported_seq":null,)"
            R"("journal_exported_at":null})");
}

TEST(Records, NodeLabelNamesThisLinuxPcByItsComputerName) {
  std::array<char, 256> host{};
  // The size is one less than the array, and the array starts zeroed, so the name always ends in a
  // terminator. It is the expected label when COMPUTERNAME is unset.
  ASSERT_EQ(::gethostname(host.data(), host.size() - 1), 0);
  struct Case {
    const char* computer_name;  // null: COMPUTERNAME not set
    std::string label;
  } cases[] = {
      {"WORKSHOP", "Linux PC · WORKSHOP"},
      {"", "Linux PC · "},
      {nullptr, "Linux PC · " + std::string(host.data())},
      {"\xFF\xFE", "Linux PC · localhost"},  // no usable name
  };
  for (const auto& test : cases) {
    ComputerName name(test.computer_name);
    EXPECT_EQ(node_label(), test.label) << (test.computer_name ? test.computer_name : "(not set)");
  }
}

TEST(Records, EmitSessionBroadcastsTheRecord) {
  testing::FakeShell shell;
  testing::ThreadRuntime runtime;
  App app(Shared{}, shell, runtime);
  SessionState session;
  session.phase = SessionPhase::paired;
  session.person_id = "p1";
  session.label = "Linux PC · X";
  ASSERT_TRUE(emit_session(app, session));
  auto events = shell.events("session");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, json::write_compact(serialize_session_state(session)));

  // A shell failure must come back as a failed Status from emit_session.
  shell.emit_error = "window gone";
  EXPECT_FALSE(emit_session(app, session));
}

TEST(Records, ClockIsUnixMilliseconds) {
  // 2020-01-01 in milliseconds; the clock of any machine running these tests is later.
  EXPECT_GT(now_unix_ms(), 1577836800000ull);
}

}  // namespace
}  // namespace vexo
