/*
 * Names a CA certificate by fingerprint: OpenSSL reads the first PEM block, the decoded bytes must
 * parse as X.509, and their SHA-256 digest is base64-encoded after "sha256:". Each failure is
 * reported with OpenSSL's queued error, and the queue is emptied before parsing so that the
 * message belongs to this call. compare_pin then sorts a pin and two fingerprints into four
 * outcomes by exact byte comparison.
 */
#include "state/fingerprint.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>

namespace vexo {
namespace {

// Takes only the earliest queued error and then empties the queue, so no leftovers reach the next
// call; with nothing queued it says "unknown error". ERR_error_string_n truncates the text to the
// buffer.
std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

// Lets unique_ptr release what PEM_read_bio allocated on every return path.
struct OpenSslFree {
  void operator()(void* pointer) const { OPENSSL_free(pointer); }
};

}  // namespace

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The exact output length: 32 bytes give (32 + 2) / 3 = 11 groups of 4, that is 44 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group of three bytes makes 24 bits, cut into four 6-bit alphabet indices; the
  // unsigned char casts keep bytes above 0x7F from sign-extending.
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned value = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(value >> 18) & 63];
    out += alphabet[(value >> 12) & 63];
    out += alphabet[(value >> 6) & 63];
    out += alphabet[value & 63];
  }
  // rest is 0, 1 or 2: one byte left gives two characters and "==" ("f" gives "Zg=="), two give
  // three characters and "=".
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(value >> 18) & 63];
    out += alphabet[(value >> 12) & 63];
    out += rest == 2 ? alphabet[(value >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Expected<std::string> parse_ca_pem(std::string_view pem) {
  ERR_clear_error();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return failure("not a PEM certificate: " + openssl_error_text());
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  // PEM_read_bio skips any text before the first BEGIN line and reads that one block; ownership of
  // its outputs is taken before the result is checked, so a failed read frees whatever it
  // allocated.
  int read = PEM_read_bio(bio.get(), &name, &header, &data, &length);
  std::unique_ptr<char, OpenSslFree> name_owner(name);
  std::unique_ptr<char, OpenSslFree> header_owner(header);
  std::unique_ptr<unsigned char, OpenSslFree> data_owner(data);
  if (read != 1) return failure("not a PEM certificate: " + openssl_error_text());

  // d2i_X509 moves the cursor it is given, so it gets a copy and data still points at the block's
  // start for the hash.
  const unsigned char* cursor = data;
  std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &cursor, length),
                                                         &X509_free);
  if (!certificate) return failure("not an X.509 certificate: " + openssl_error_text());

  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The digest covers all `length` decoded bytes of the block; 32 bytes encode to 44 characters,
  // plus the 7 of "sha256:" makes 51.
  SHA256(data, static_cast<std::size_t>(length), digest);
  return "sha256:" + base64_encode(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
}

PinComparison compare_pin(const std::optional<std::string>& pinned, std::string_view first,
                          std::string_view second) {
  // With a pin, both others must equal it byte for byte (an empty string or a change of case is a
  // mismatch); without one, only the two others are compared.
  if (pinned) {
    return *pinned == first && *pinned == second ? PinComparison::all_equal
                                                 : PinComparison::not_all_equal;
  }
  return first == second ? PinComparison::others_equal : PinComparison::differing;
}

}  // namespace vexo
