#pragma once
// The station node's Ed25519 key: derived from the 32-byte seed kept in StationNode.private_key
// whenever it is needed, used to sign the node proof, and never kept in memory longer than that.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vexo {

// "vexo-node-proof/1\n{node_id}\n{at}", with no line feed at the end.
std::string node_proof_text(std::string_view node_id, std::uint64_t at);

struct SignedNodeProof {
  std::string public_key;  // padded standard base64 of the 32-byte public key
  std::string sig;         // padded standard base64 of the 64-byte signature
};

// Signs the proof text for `node_id` and `at` with the key whose seed `private_key` holds (padded
// standard base64 of exactly 32 bytes). Fails with "the node key is damaged" for anything else.
// Every copy of the seed made here is overwritten before it returns.
Expected<SignedNodeProof> sign_node_proof(std::string_view private_key, std::string_view node_id,
                                          std::uint64_t at);

// Strict padded standard base64: the length a multiple of four, "=" only at the end, unused bits
// zero. Nothing for any other text.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vexo
