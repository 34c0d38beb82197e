#pragma once
// Whether the system trusts the server's certificate, and making it so: ca.crt is written into
// the data folder, checked against the pin, held against changes, and handed to the certutil tool
// in an elevated run, which adds it to the system's CA store.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/service.h"
#include "state/shared.h"
#include "base/status.h"
#include "json/json.h"
#include "platform/held_file.h"
#include "state/os_trust_record.h"

namespace vexo {

enum class TrustOutcome {
  trusted, not_trusted_yet, added_unchecked, declined, failed, timed_out, mismatch, not_pinned, unreachable,
  write_failed,
};
std::string_view trust_outcome_text(TrustOutcome outcome);

struct TrustResult {
  TrustOutcome outcome = TrustOutcome::failed;
  std::optional<OsTrust> trusted_in_os;    // nothing when no check ran
  std::optional<std::uint32_t> exit_code;  // only with "failed"
};
json::Value trust_result_json(const TrustResult& result);

// true, false or null.
json::Value os_trust_json(OsTrust trust);
// Appends the member "trusted_in_os" to a record being written.
void write_trusted_in_os(json::Object& object, OsTrust trust);

// The server calls that trusting the CA makes. The real ones go over HTTPS to the local server;
// tests hand in scripted ones.
class TrustServer {
 public:
  virtual ~TrustServer() = default;
  // Over the pinned connection: the fingerprint that a healthy /api/health reply announces, or
  // nothing for any other answer (a status outside 200-299, an unreadable body, no answer).
  virtual std::optional<std::string> healthy_fingerprint(const std::shared_ptr<HttpClient>& client,
                                                         const TrustPin& pin, const std::string& base_url) = 0;
  // Over the pinned connection: the text served at /api/trust/ca.crt.
  virtual Expected<std::string> fetch_ca_text(const std::shared_ptr<HttpClient>& client, const TrustPin& pin,
                                              const std::string& base_url) = 0;
  // Over a fresh connection that trusts only the system's CA store.
  virtual OsTrust check_os_trust(const std::string& base_url) = 0;
};
TrustServer& default_trust_server();

// The real check: GET /api/health with a fresh client on the system's default roots. Any HTTP
// answer means the system trusts the server; a TLS failure means it does not; anything else (no
// client, no answer) is unknown.
OsTrust check_os_trust(const std::string& base_url);
// Replaces Shared.os_trust: a known answer with its base URL and the time, unknown without either.
void record_os_trust(App& app, const std::string& base_url, OsTrust trust);
// The recorded answer for the current base URL when it is less than 10 seconds old, else a new
// check (made without the lock), recorded.
OsTrust cached_os_trust(App& app);
OsTrust cached_os_trust(App& app, TrustServer& server);

// ca.crt written, read back through a descriptor that holds it, and found to be the pinned CA.
struct HeldCaFile {
  std::filesystem::path path;
  platform::HeldFile file;
};
Expected<HeldCaFile> export_ca_file(const std::filesystem::path& data_dir, std::string_view served_pem,
                                    std::string_view pinned_fingerprint);

// "-f -addstore Root \"{path}\"", or nothing for a path that is not valid UTF-8 or holds a quote.
std::optional<std::string> quote_path_arg(const std::filesystem::path& path);

inline constexpr std::chrono::milliseconds certutil_wait = std::chrono::seconds(60);
RunResult certutil_add_root(const std::filesystem::path& certutil, std::string_view parameters,
                            std::chrono::milliseconds wait = certutil_wait);

// The outcome of an elevated certutil run and the check after it.
TrustResult trust_result_for(const RunResult& run, OsTrust trust);

// Commands: TrustResult or "busy"; true, false or null (never an error).
// The one-argument forms go to the real server; the others take a scripted one.
Expected<json::Value> trust_in_os(App& app);
Expected<json::Value> trust_in_os(App& app, TrustServer& server);
Expected<json::Value> os_trust_state(App& app);
Expected<json::Value> os_trust_state(App& app, TrustServer& server);

}  // namespace vexo
