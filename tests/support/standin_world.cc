/*
 * Plays the server's pairing side for tests. It adds health, CA download, pair and session routes
 * to a StandinServer and keeps people, nodes, bearer tokens and invite codes in maps under one
 * mutex. Invites and tokens can be issued directly. POST /api/pair verifies a node's Ed25519 proof
 * and trades a one-time invite for a token bound to that node. session and authorize() map a
 * bearer token to its node and person. Each path here stores a node and its person before a token
 * names them, and the at() lookups rely on that.
 */
#include "support/standin_world.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

#include "json/json.h"

namespace vexo::testing {

namespace {

// Each random byte picks alphabet[byte % size]. With the 32- and 16-character alphabets used here,
// 256 divides evenly, so every character is equally likely; byte 200 with 32 characters gives
// alphabet[8].
std::string random_text(std::string_view alphabet, std::size_t length) {
  std::string text(length, '?');
  std::vector<unsigned char> random(length);
  RAND_bytes(random.data(), static_cast<int>(random.size()));
  for (std::size_t i = 0; i < length; ++i) text[i] = alphabet[random[i] % alphabet.size()];
  return text;
}

// Error bodies are {"error": code, "reason": reason}, with the code varying per failure, e.g.
// "invite_invalid".
ScriptedReply error_reply(int status, std::string_view code, std::string_view reason) {
  return ScriptedReply::json(status, json::write_compact(json::Object{
                                         {"error", std::string(code)},
                                         {"reason", std::string(reason)},
                                     }));
}

// Non-objects give nullptr, so a "node" that is, say, a number is treated as absent.
const json::Value* member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

std::optional<std::string> text_member(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// Only a 32-byte raw key and a 64-byte signature are accepted. The signed message is
// "vexo-node-proof/1\n", the node id, "\n" and `at` in decimal, e.g. "vexo-node-proof/1\nn1\n42".
// Ed25519 signs the message whole, hence the null digest and the one-shot EVP_DigestVerify.
bool verify_proof(const std::string& public_key, const std::string& signature,
                  const std::string& node_id, std::uint64_t at) {
  auto key_bytes = standin_unbase64(public_key);
  auto signature_bytes = standin_unbase64(signature);
  if (!key_bytes || key_bytes->size() != 32 || !signature_bytes || signature_bytes->size() != 64) {
    return false;
  }
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key_bytes->data()), 32);
  if (!key) return false;
  std::string proof = "vexo-node-proof/1\n" + node_id + "\n" + std::to_string(at);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool valid = context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
               EVP_DigestVerify(context,
                                reinterpret_cast<const unsigned char*>(signature_bytes->data()),
                                signature_bytes->size(),
                                reinterpret_cast<const unsigned char*>(proof.data()),
                                proof.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return valid;
}

}  // namespace

// The prefix plus 26 random characters, so "srv_" gives a 30-character id.
std::string standin_identifier(std::string_view prefix) {
  return std::string(prefix) + random_text("0123456789ABCDEFGHJKMNPQRSTVWXYZ", 26);
}

// Each world starts with a fresh random instance id, so it looks like a separate install until
// set_instance_id or restore replaces it.
StandinWorld::StandinWorld(StandinServer& server)
    : server_(server), instance_id_(standin_identifier("srv_")) {
  server.route("GET", "/api/health", [this](const StandinRequest&) { return health(); });
  server.route("GET", "/api/trust/ca.crt", [this](const StandinRequest&) {
    return ScriptedReply::text(200, server_.ca_pem(), "application/x-pem-file");
  });
  server.route("POST", "/api/pair", [this](const StandinRequest& request) { return pair(request); });
  server.route("GET", "/api/session",
               [this](const StandinRequest& request) { return session(request); });
}

std::string StandinWorld::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

void StandinWorld::set_version(std::string version) {
  std::lock_guard lock(mutex_);
  version_ = std::move(version);
}

std::string StandinWorld::instance_id() const {
  std::lock_guard lock(mutex_);
  return instance_id_;
}

void StandinWorld::set_instance_id(std::string instance_id) {
  std::lock_guard lock(mutex_);
  instance_id_ = std::move(instance_id);
}

std::string StandinWorld::issue_invite(const StandinPerson& person) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  // Two groups of four characters joined by "-". A code that is already held is overwritten with
  // this person.
  std::string code = random_text(alphabet, 4) + "-" + random_text(alphabet, 4);
  std::lock_guard lock(mutex_);
  invites_[code] = person;
  return code;
}

std::string StandinWorld::issue_token(const StandinNode& node) {
  // The node is stored, replacing one with the same id. An unknown person is added as an admin
  // without password, so the token resolves at once.
  std::string token = random_text("0123456789abcdef", 64);
  std::lock_guard lock(mutex_);
  nodes_[node.node_id] = node;
  if (!people_.contains(node.person_id)) people_[node.person_id] = {node.person_id, "admin", false};
  tokens_[token] = node.node_id;
  return token;
}

void StandinWorld::refuse_node(const std::string& node_id, std::string code) {
  std::lock_guard lock(mutex_);
  if (auto node = nodes_.find(node_id); node != nodes_.end()) node->second.refusal = std::move(code);
}

std::vector<StandinNode> StandinWorld::nodes() const {
  std::lock_guard lock(mutex_);
  std::vector<StandinNode> all;
  all.reserve(nodes_.size());
  for (const auto& [id, node] : nodes_) all.push_back(node);
  return all;
}

std::optional<StandinPerson> StandinWorld::person(const std::string& person_id) const {
  std::lock_guard lock(mutex_);
  auto found = people_.find(person_id);
  if (found == people_.end()) return std::nullopt;
  return found->second;
}

void StandinWorld::set_person(const StandinPerson& person) {
  std::lock_guard lock(mutex_);
  people_[person.person_id] = person;
}

std::expected<StandinNode, ScriptedReply> StandinWorld::authorize(
    const StandinRequest& request) const {
  std::lock_guard lock(mutex_);
  // A missing bearer token and an unknown one give the same 401.
  auto token = request.bearer_token ? tokens_.find(*request.bearer_token) : tokens_.end();
  if (token == tokens_.end()) {
    return std::unexpected(error_reply(401, "unauthorized", "a valid session token is required"));
  }
  const StandinNode& node = nodes_.at(token->second);
  if (node.refusal) {
    return std::unexpected(error_reply(401, *node.refusal, "this node may no longer sign in"));
  }
  return node;
}

ScriptedReply StandinWorld::health() const {
  // The fingerprint is read before the world's lock is taken, so this method never holds both
  // locks at once.
  std::string fingerprint = server_.ca_fingerprint();
  std::lock_guard lock(mutex_);
  return ScriptedReply::json(200, json::write_compact(json::Object{
                                      {"version", version_},
                                      {"instance_id", instance_id_},
                                      {"fingerprint", fingerprint},
                                      {"seq_high", json::Value(seq_high_)},
                                      {"journal_exported_seq", json::Value(seq_high_)},
                                      {"journal_exported_at", nullptr},
                                  }));
}

// All checks on the body, including the signature, run before the lock. The invite is consumed
// only once everything has passed, so a bad body, a bad proof or a 409 leaves the code usable.
ScriptedReply StandinWorld::pair(const StandinRequest& request) {
  auto body = json::parse(request.request.body);
  if (!body || !body->is_object()) {
    return error_reply(400, "invalid_request", "the body is not a JSON object");
  }
  auto code = text_member(*body, "code");
  const json::Value* node = member(*body, "node");
  const json::Value* proof = member(*body, "node_proof");
  if (!code || !node || !proof) {
    return error_reply(400, "invalid_request", "code, node and node_proof are required");
  }
  auto node_id = text_member(*node, "node_id");
  auto public_key = text_member(*node, "public_key");
  auto kind = text_member(*node, "kind");
  auto label = text_member(*node, "label");
  auto signature = text_member(*proof, "sig");
  const json::Value* at = member(*proof, "at");
  if (!node_id || !public_key || !kind || !label || !signature || !at || !at->is_unsigned()) {
    return error_reply(400, "invalid_request", "the node or its proof is incomplete");
  }
  if (*kind != "station") return error_reply(400, "invalid_request", "only station nodes pair here");
  if (!verify_proof(*public_key, *signature, *node_id, at->as_unsigned())) {
    return error_reply(400, "proof_invalid", "the node proof does not verify");
  }

  std::lock_guard lock(mutex_);
  auto invite = invites_.find(*code);
  if (invite == invites_.end()) {
    return error_reply(400, "invite_invalid", "the invite code is unknown or used");
  }
  // A node id already held with the same key may pair again: the node gets the new label and
  // person, its refusal is cleared, and its older tokens stay valid.
  if (auto known = nodes_.find(*node_id);
      known != nodes_.end() && known->second.public_key != *public_key) {
    return error_reply(409, "node_key_mismatch", "this node id is held by another key");
  }
  StandinPerson person = invite->second;
  invites_.erase(invite);
  people_[person.person_id] = person;
  nodes_[*node_id] = StandinNode{*node_id, *public_key, *label, person.person_id, std::nullopt};
  std::string token = random_text("0123456789abcdef", 64);
  tokens_[token] = *node_id;
  return ScriptedReply::json(200, json::write_compact(json::Object{
                                      {"token", token},
                                      {"person_id", person.person_id},
                                      {"role", person.role},
                                      {"node_id", *node_id},
                                      {"instance_id", instance_id_},
                                  }));
}

// The same token and refusal checks as authorize, then people_.at looks up the node's person.
ScriptedReply StandinWorld::session(const StandinRequest& request) const {
  std::lock_guard lock(mutex_);
  auto token = request.bearer_token ? tokens_.find(*request.bearer_token) : tokens_.end();
  if (token == tokens_.end()) {
    return error_reply(401, "unauthorized", "a valid session token is required");
  }
  const StandinNode& node = nodes_.at(token->second);
  if (node.refusal) return error_reply(401, *node.refusal, "this node may no longer sign in");
  const StandinPerson& person = people_.at(node.person_id);
  return ScriptedReply::json(200, json::write_compact(json::Object{
                                      {"person_id", person.person_id},
                                      {"role", person.role},
                                      {"node_id", node.node_id},
                                      {"has_password", person.has_password},
                                  }));
}

}  // namespace vexo::testing
