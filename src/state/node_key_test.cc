/*
 * Tests the proof text layout, signing with a known seed and with a fresh identity, the rejection
 * of bad seeds, and strict base64 decoding. verifies checks each signature on its own through
 * OpenSSL's verify calls, so the signing code is not trusted to check itself.
 */
#include "state/node_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "state/fingerprint.h"
#include "state/stored_files.h"

namespace vexo {
namespace {

// False when either input does not decode or OpenSSL refuses the key or the signature; the key and
// context are freed on every path.
bool verifies(const std::string& public_key, const std::string& message, const std::string& sig) {
  auto key_bytes = base64_decode(public_key);
  auto sig_bytes = base64_decode(sig);
  if (!key_bytes || !sig_bytes) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key_bytes->data()),
      key_bytes->size());
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // A null key or context short-circuits to false before any verify call.
  bool ok = key && context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(sig_bytes->data()),
                             sig_bytes->size(),
                             reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return ok;
}

TEST(NodeKey, ProofTextHasThreeLinesAndNoFinalLineFeed) {
  EXPECT_EQ(node_proof_text("01ARZ3NDEKTSV4RRFFQ69G5FAV", 1700000000123),
            "vexo-node-proof/1\n01ARZ3NDEKTSV4RRFFQ69G5FAV\n1700000000123");
}

TEST(NodeKey, SignsWithTheKeyDerivedFromTheSeed) {
  // RFC 8032, test 1: the seed 9d61b19d... has the public key d75a9801...
  const std::string seed =
      "\x9d\x61\xb1\x9d\xef\xfd\x5a\x60\xba\x84\x4a\xf4\x92\xec\x2c\xc4"
      "\x44\x49\xc5\x69\x7b\x32\x69\x19\x70\x3b\xac\x03\x1c\xae\x7f\x60";
  auto proof = sign_node_proof(base64_encode(seed), "NODE", 42);
  ASSERT_TRUE(proof) << proof.error();
  EXPECT_EQ(proof->public_key, "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
  // 64 signature bytes encode to 88 base64 characters.
  EXPECT_EQ(proof->sig.size(), 88u);
  EXPECT_TRUE(verifies(proof->public_key, node_proof_text("NODE", 42), proof->sig));
  // Changing the time by one must break the signature, which shows the time is part of the signed
  // text.
  EXPECT_FALSE(verifies(proof->public_key, node_proof_text("NODE", 43), proof->sig));

  // A seed from new_node_identity must work as well as the fixed one.
  StationNode fresh = new_node_identity();
  auto fresh_proof = sign_node_proof(fresh.private_key, fresh.node_id, 1);
  ASSERT_TRUE(fresh_proof);
  EXPECT_TRUE(verifies(fresh_proof->public_key, node_proof_text(fresh.node_id, 1), fresh_proof->sig));
}

TEST(NodeKey, AKeyThatIsNotBase64OfThirtyTwoBytesIsDamaged) {
  // Cases: not base64 at all, 31 and 33 decoded bytes, empty, and a 44-character key cut to 43,
  // which fails the multiple-of-four rule.
  for (std::string key : {std::string("not base64!"), base64_encode(std::string(31, 'a')),
                          base64_encode(std::string(33, 'a')), std::string(""),
                          base64_encode(std::string(32, 'a')).substr(0, 43)}) {
    auto proof = sign_node_proof(key, "NODE", 1);
    ASSERT_FALSE(proof) << key;
    EXPECT_EQ(proof.error(), "the node key is damaged");
  }
}

TEST(NodeKey, Base64DecodingIsStrict) {
  EXPECT_EQ(base64_decode("YWJj"), "abc");
  EXPECT_EQ(base64_decode("YWI="), "ab");
  EXPECT_EQ(base64_decode("YQ=="), "a");
  EXPECT_EQ(base64_decode(""), "");
  // Cases: bad length, a letter after "=", too much padding, nonzero unused bits, a space, a
  // trailing line feed and a leading "=".
  for (std::string_view bad : {"YWJ", "YQ=a", "Y===", "YR==", "YW J", "YWJj\n", "=YWJ"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace vexo
