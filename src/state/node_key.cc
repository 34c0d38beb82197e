/*
 * Signs the node proof with an Ed25519 key built from a base64 seed, and decodes strict base64.
 * sign_node_proof decodes the seed with base64_decode and hands it to OpenSSL to build the key. It
 * then reads back the public key, signs the text from node_proof_text and returns both as base64.
 * Every failure on that path returns the same damaged-key message, and a Wiped guard overwrites
 * the decoded seed however the function returns.
 */
#include "state/node_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

#include "state/fingerprint.h"

namespace vexo {
namespace {

// One text for every failure, so a caller cannot tell a bad encoding from a wrong length or an
// OpenSSL refusal.
constexpr std::string_view damaged_key = "the node key is damaged";

int base64_value(char c) {
  // Returns -1 for anything outside the standard alphabet, "=" included; base64_decode deals with
  // padding before it calls this.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Deleters for unique_ptr, so each early return in sign_node_proof frees what OpenSSL allocated.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Overwrites a secret buffer when it goes out of scope, whichever way the function ends.
template <typename Buffer>
class Wiped {
 public:
  explicit Wiped(Buffer& buffer) : buffer_(buffer) {}
  ~Wiped() { OPENSSL_cleanse(buffer_.data(), buffer_.size()); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

 private:
  // A reference: the buffer must outlive the guard. In sign_node_proof the guard is declared after
  // the seed, so it is destroyed, and wipes, before the seed is.
  Buffer& buffer_;
};

}  // namespace

std::string node_proof_text(std::string_view node_id, std::uint64_t at) {
  std::string text = "vexo-node-proof/1\n";
  text += node_id;
  text += '\n';
  text += std::to_string(at);
  return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Rejects "YWJ" and a 43-character key at once. Empty text skips the loop and yields no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    // "=" is accepted only in the final group of four.
    bool last = at + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text[at + i];
      // Only the third and fourth characters may be padding, so "Y===" fails: its second "="
      // reaches base64_value and gets -1.
      if (c == '=' && last && i >= 2) {
        values[i] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // a letter after "="
      values[i] = base64_value(c);
      if (values[i] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits. For "YQ==", Y=24 and Q=16 give 0x610000, and the top byte
    // 0x61 is the one byte out.
    std::uint32_t group = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
    // Unused bits must be zero. For "YR==", R=17 gives 0x611000, and the low 16 bits are 0x1000,
    // so it is rejected.
    if (padding == 2 && (group & 0xFFFF) != 0) return std::nullopt;
    if (padding == 1 && (group & 0xFF) != 0) return std::nullopt;
    bytes += static_cast<char>(group >> 16);
    if (padding < 2) bytes += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) bytes += static_cast<char>(group & 0xFF);
  }
  return bytes;
}

Expected<SignedNodeProof> sign_node_proof(std::string_view private_key, std::string_view node_id,
                                          std::uint64_t at) {
  std::optional<std::string> seed = base64_decode(private_key);
  if (!seed) return failure(std::string(damaged_key));
  // Set up before the length check, so a decoded seed of the wrong size is wiped too.
  Wiped wipe_seed(*seed);
  if (seed->size() != 32) return failure(std::string(damaged_key));

  // OpenSSL keeps its own copy of the secret and clears it when the key is freed.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed->data()),
      seed->size()));
  if (!key) return failure(std::string(damaged_key));

  // OpenSSL derives the public key from the seed; only the 32-byte result is accepted.
  std::array<unsigned char, 32> public_key{};
  std::size_t public_length = public_key.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &public_length) != 1 ||
      public_length != public_key.size()) {
    return failure(std::string(damaged_key));
  }

  std::string proof = node_proof_text(node_id, at);
  std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
  std::array<unsigned char, 64> signature{};
  std::size_t signature_length = signature.size();
  // Plain Ed25519: no digest is named, the message is signed as it stands.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &signature_length,
                     reinterpret_cast<const unsigned char*>(proof.data()), proof.size()) != 1 ||
      signature_length != signature.size()) {
    return failure(std::string(damaged_key));
  }
  // 32 bytes encode to 44 base64 characters and 64 bytes to 88.
  return SignedNodeProof{
      base64_encode(std::string_view(reinterpret_cast<const char*>(public_key.data()), public_key.size())),
      base64_encode(std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size())),
  };
}

}  // namespace vexo
