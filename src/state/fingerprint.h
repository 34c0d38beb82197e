#pragma once
// A CA certificate is named by its fingerprint: "sha256:" and the padded standard base64 of the
// SHA-256 digest of its DER bytes (51 characters).

#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vexo {

// The fingerprint of the first PEM block of `pem`, which must hold an X.509 certificate.
Expected<std::string> parse_ca_pem(std::string_view pem);

enum class PinComparison { all_equal, not_all_equal, others_equal, differing };

// Byte-for-byte comparison of a pinned fingerprint with two others; without a pin, of the two.
PinComparison compare_pin(const std::optional<std::string>& pinned, std::string_view first,
                          std::string_view second);

// Padded standard base64 (RFC 4648, "+" and "/").
std::string base64_encode(std::string_view bytes);

}  // namespace vexo
