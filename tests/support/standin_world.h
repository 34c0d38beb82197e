#pragma once
// The stand-in server's default world: what a freshly installed maintenance server answers.
//
//   GET  /api/health        HealthBody: version, instance_id, the served CA's fingerprint, journal
//   GET  /api/trust/ca.crt  the served CA as PEM text
//   POST /api/pair          accepts an invite the world issued (once), checks the node proof's
//                           Ed25519 signature and answers with a fresh bearer token
//   GET  /api/session       SessionInfo for a valid bearer token, else 401 with an ErrorBody
//
// The state is in memory and behind one mutex. Further routes (the administration API) are added
// in files of their own with `server.route(...)`, reading and changing the world through the
// methods below.

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/standin_server.h"

namespace vexo::testing {

struct StandinPerson {
  std::string person_id;
  std::string role;
  bool has_password = false;
};

struct StandinNode {
  std::string node_id;
  std::string public_key;  // padded standard base64 of the 32-byte Ed25519 key
  std::string label;
  std::string person_id;
  // Set once the node was revoked or forgotten: every token of the node is then refused with it.
  std::optional<std::string> refusal;
};

class StandinWorld {
 public:
  // Registers the default routes on `server`; the world must outlive the server's use of them.
  explicit StandinWorld(StandinServer& server);

  std::string version() const;
  void set_version(std::string version);
  std::string instance_id() const;
  // Another installation of the server (after a reinstall).
  void set_instance_id(std::string instance_id);

  // A new one-time invite "XXXX-XXXX" for this person.
  std::string issue_invite(const StandinPerson& person);
  // A token for this node as if it had paired (for tests that start paired).
  std::string issue_token(const StandinNode& node);
  // Refuses every token of the node from now on with a 401 carrying `code` ("node_revoked", …).
  void refuse_node(const std::string& node_id, std::string code);

  std::vector<StandinNode> nodes() const;
  std::optional<StandinPerson> person(const std::string& person_id) const;
  // Adds or replaces a person, as the administration routes create and change them.
  void set_person(const StandinPerson& person);
  // The node whose bearer token the request carries, or the 401 that /api/session would give.
  std::expected<StandinNode, ScriptedReply> authorize(const StandinRequest& request) const;

  StandinServer& server() { return server_; }

  // The people, nodes, tokens and open invites, and back (standin_state.cc): what a stand-in run
  // by hand keeps between its starts, so that a paired PC stays paired. `restore` replaces them
  // only when the whole state reads.
  json::Value state() const;
  Status restore(const json::Value& state);

  // For the administration routes: the one lock of the world's state.
  std::mutex& mutex() const { return mutex_; }

 private:
  ScriptedReply health() const;
  ScriptedReply pair(const StandinRequest& request);
  ScriptedReply session(const StandinRequest& request) const;

  StandinServer& server_;
  mutable std::mutex mutex_;
  std::string version_ = "0.24.1";
  std::string instance_id_;
  std::uint64_t seq_high_ = 42;
  std::map<std::string, StandinPerson> invites_;
  std::map<std::string, StandinPerson> people_;
  std::map<std::string, StandinNode> nodes_;
  std::map<std::string, std::string> tokens_;  // token → node id
};

// A random identifier: `prefix` and 26 characters of the Crockford alphabet.
std::string standin_identifier(std::string_view prefix);

}  // namespace vexo::testing
