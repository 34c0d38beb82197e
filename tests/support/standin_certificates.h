#pragma once
// The stand-in server's own certificate authority and its leaf certificate for IP 127.0.0.1, made
// in memory with OpenSSL (EC P-256), as a freshly installed server would make them.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vexo::testing {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

class StandinAuthority {
 public:
  // A new CA named `name` and a leaf for 127.0.0.1 signed by it.
  static Expected<StandinAuthority> create(std::string_view name);
  // A CA kept from an earlier run (PEM certificate and PEM private key); the leaf is made anew.
  static Expected<StandinAuthority> load(std::string_view ca_pem, std::string_view ca_key_pem);

  const std::string& ca_pem() const { return ca_pem_; }
  // "sha256:" and the padded standard base64 of the SHA-256 digest of the CA's DER form.
  const std::string& fingerprint() const { return fingerprint_; }
  std::string ca_key_pem() const;

  X509* leaf() const { return leaf_.get(); }
  EVP_PKEY* leaf_key() const { return leaf_key_.get(); }

 private:
  Status finish();

  X509Ptr ca_;
  EvpPkeyPtr ca_key_;
  X509Ptr leaf_;
  EvpPkeyPtr leaf_key_;
  std::string ca_pem_;
  std::string fingerprint_;
};

// Padded standard base64, and its strict inverse (nothing on malformed input).
std::string standin_base64(std::string_view bytes);
std::optional<std::string> standin_unbase64(std::string_view text);

}  // namespace vexo::testing
