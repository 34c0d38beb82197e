#include "support/standin_certificates.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <array>
#include <optional>

namespace vexo::testing {

namespace {

// Takes the oldest queued OpenSSL error and then clears the whole queue, so a stale error cannot
// attach itself to a later failure. When nothing is queued the message is just `what`.
std::string openssl_error(std::string_view what) {
  std::array<char, 256> buffer{};
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  ERR_error_string_n(code, buffer.data(), buffer.size());
  return std::string(what) + ": " + buffer.data();
}

// A fresh P-256 key, or a null pointer when generation fails; every caller tests for that.
EvpPkeyPtr new_key() { return EvpPkeyPtr(EVP_EC_gen("P-256")); }

// Setting issuer and subject in the context lets values such as "hash" and "keyid:always" read the
// right keys. X509_add_ext adds a copy, so the built extension is freed either way.
bool add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) return false;
  bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate for `subject_key` named `common_name`, issued by `issuer` (itself when null).
X509Ptr make_certificate(EVP_PKEY* subject_key, std::string_view common_name, X509* issuer,
                         EVP_PKEY* issuer_key, bool is_ca) {
  X509Ptr certificate(X509_new());
  if (!certificate) return nullptr;
  // Version value 2 means X.509 v3, which the extensions below require.
  X509_set_version(certificate.get(), 2);
  std::array<unsigned char, 16> serial{};
  RAND_bytes(serial.data(), serial.size());
  // Clearing the top bit keeps the random 128-bit serial a positive DER INTEGER.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial.data(), serial.size(), nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  // An hour into the past, so a clock a little behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  // Valid for 365 days from now.
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 60L * 60 * 24 * 365);
  X509_set_pubkey(certificate.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.data()),
                             static_cast<int>(common_name.size()), -1, 0);
  // With no issuer the certificate signs itself, so its issuer name is its own subject.
  X509* signer = issuer ? issuer : certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (is_ca) {
    ok = add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         add_extension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         add_extension(certificate.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    ok = add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         add_extension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         add_extension(certificate.get(), signer, NID_ext_key_usage, "serverAuth") &&
         add_extension(certificate.get(), signer, NID_subject_alt_name, "IP:127.0.0.1") &&
         add_extension(certificate.get(), signer, NID_subject_key_identifier, "hash") &&
         add_extension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // Any failed extension or signature gives null, and the error stays queued for openssl_error.
  if (!ok || X509_sign(certificate.get(), issuer_key, EVP_sha256()) == 0) return nullptr;
  return certificate;
}

// The text is copied out before the BIO is freed, because the data pointer belongs to the BIO.
std::string pem_of(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return text;
}

}  // namespace

// Standard alphabet with '=' padding. For example, "ab" (0x61 0x62) becomes 0x616200, whose
// sextets 24, 22 and 8 give "YWI=".
std::string standin_base64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned value = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
    text += alphabet[(value >> 18) & 63];
    text += alphabet[(value >> 12) & 63];
    text += alphabet[(value >> 6) & 63];
    text += alphabet[value & 63];
  }
  // One or two leftover bytes still fill a group of four: one byte ends in "==", two bytes end in
  // a single "=".
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    text += alphabet[(value >> 18) & 63];
    text += alphabet[(value >> 12) & 63];
    text += rest == 2 ? alphabet[(value >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

// Strict decoding: the length must be a multiple of four, and '=' counts only at the end of the
// last group. Any other character, including '=' elsewhere, gives nullopt, while empty input gives
// an empty string.
std::optional<std::string> standin_unbase64(std::string_view text) {
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padded positions shift in zero bits and drop their bytes. "YWI=" has pad 1, giving 0x616200
    // and the bytes 0x61 0x62.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    unsigned value = 0;
    for (int j = 0; j < 4; ++j) {
      if (j >= 4 - pad) {
        value <<= 6;
        continue;
      }
      int part = sextet(text[i + static_cast<std::size_t>(j)]);
      if (part < 0) return std::nullopt;
      value = (value << 6) | static_cast<unsigned>(part);
    }
    bytes += static_cast<char>((value >> 16) & 0xFF);
    if (pad < 2) bytes += static_cast<char>((value >> 8) & 0xFF);
    if (pad < 1) bytes += static_cast<char>(value & 0xFF);
  }
  return bytes;
}

// Makes a new key and a CA certificate named `name` that signs itself.
Expected<StandinAuthority> StandinAuthority::create(std::string_view name) {
  StandinAuthority authority;
  authority.ca_key_ = new_key();
  if (!authority.ca_key_) return failure(openssl_error("could not make the CA key"));
  authority.ca_ = make_certificate(authority.ca_key_.get(), name, nullptr, authority.ca_key_.get(),
                                   true);
  if (!authority.ca_) return failure(openssl_error("could not make the CA certificate"));
  if (auto done = authority.finish(); !done) return failure(done.error());
  return authority;
}

// Both PEM texts must parse, otherwise the kept CA is refused before any server certificate is
// made.
Expected<StandinAuthority> StandinAuthority::load(std::string_view ca_pem,
                                                  std::string_view ca_key_pem) {
  StandinAuthority authority;
  BIO* bio = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
  authority.ca_.reset(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  bio = BIO_new_mem_buf(ca_key_pem.data(), static_cast<int>(ca_key_pem.size()));
  authority.ca_key_.reset(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  if (!authority.ca_ || !authority.ca_key_) return failure(openssl_error("unreadable kept CA"));
  if (auto done = authority.finish(); !done) return failure(done.error());
  return authority;
}

// Runs for both create and load, so even a loaded CA gets a new server key and certificate each
// time. The 32-byte digest encodes to 44 base64 characters after "sha256:".
Status StandinAuthority::finish() {
  leaf_key_ = new_key();
  if (!leaf_key_) return failure(openssl_error("could not make the server key"));
  leaf_ = make_certificate(leaf_key_.get(), "127.0.0.1", ca_.get(), ca_key_.get(), false);
  if (!leaf_) return failure(openssl_error("could not make the server certificate"));
  ca_pem_ = pem_of(ca_.get());
  unsigned char* der = nullptr;
  int length = i2d_X509(ca_.get(), &der);
  if (length <= 0) return failure(openssl_error("could not encode the CA"));
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(der, static_cast<std::size_t>(length), digest.data());
  OPENSSL_free(der);
  fingerprint_ = "sha256:" + standin_base64(std::string_view(
                                 reinterpret_cast<const char*>(digest.data()), digest.size()));
  return {};
}

// Writes the CA private key as unencrypted PEM, the form load reads back.
std::string StandinAuthority::ca_key_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, ca_key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return text;
}

}  // namespace vexo::testing
