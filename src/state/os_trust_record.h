#pragma once
// Whether the operating system trusts the server's certificate, and the short-lived cache of it.

#include <chrono>
#include <optional>
#include <string>

namespace vexo {

enum class OsTrust { not_trusted = 0, trusted = 1, unknown = 2 };

struct OsTrustRecord {
  // The server base URL that was checked; absent for an unknown result (never served from cache).
  std::optional<std::string> base_url;
  std::chrono::steady_clock::time_point checked{};
  OsTrust result = OsTrust::unknown;
};

}  // namespace vexo
