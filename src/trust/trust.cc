/*
 * Adds the server's CA to the operating system's store and reports whether the system trusts the
 * server. trust_in_os marks the App busy, then run_trust_in_os checks the pin against the
 * fingerprint the server announces and the CA it serves, writes and holds ca.crt, runs certutil
 * elevated on it, checks OS trust afresh, and maps run and check to a TrustResult that
 * trust_result_json turns into the reply. os_trust_state answers from a record in Shared, kept for
 * one base URL and under ten seconds, through cached_os_trust. Both commands take a TrustServer,
 * so tests can script the server; the one-argument forms use the PinnedTrustServer singleton.
 */
#include "trust/trust.h"

#include <cstdio>
#include <variant>

#include "api/server_connection.h"
#include "base/utf8.h"
#include "state/fingerprint.h"
#include "client/http_client.h"
#include "health/health.h"
#include "platform/platform.h"

namespace vexo {
namespace {

// The real server: the pinned client for the checks before the prompt, and a fresh client with
// the system's default roots for the OS-trust check.
class PinnedTrustServer : public TrustServer {
 public:
  // Any answer healthy_body does not accept gives nothing; the pin argument goes unused, since the
  // client handed in is the pinned one.
  std::optional<std::string> healthy_fingerprint(const std::shared_ptr<HttpClient>& client, const TrustPin&,
                                                 const std::string& base_url) override {
    auto outcome = probe_health(client, base_url);
    const HealthBody* body = healthy_body(outcome);
    if (body == nullptr) return std::nullopt;
    return body->fingerprint;
  }

  Expected<std::string> fetch_ca_text(const std::shared_ptr<HttpClient>& client, const TrustPin&,
                                      const std::string& base_url) override {
    return vexo::fetch_ca_text(client, base_url);
  }

  OsTrust check_os_trust(const std::string& base_url) override { return vexo::check_os_trust(base_url); }
};

// Copies pin, client and data folder out of Shared and releases the lock, so the network calls and
// the elevated run below go on without holding it.
TrustResult run_trust_in_os(App& app, TrustServer& server) {
  auto shared = lock_shared(app);
  std::optional<TrustPin> pin = shared->pin;
  std::shared_ptr<HttpClient> client = shared->pinned_client;
  std::optional<std::filesystem::path> data_dir = shared->data_dir;
  shared.unlock();
  std::string base_url = local_base_url(app);

  // Each of these exits comes before certutil runs: no pin or client, no healthy answer, no CA
  // text, or any disagreement among the pinned, announced and served fingerprints.
  if (!pin || !client) return {TrustOutcome::not_pinned};
  auto announced = server.healthy_fingerprint(client, *pin, base_url);
  if (!announced) return {TrustOutcome::unreachable};
  auto served = server.fetch_ca_text(client, *pin, base_url);
  if (!served) return {TrustOutcome::unreachable};
  // Text that is not a CA in PEM form gives an empty fingerprint, which cannot equal the pin, so
  // it ends as mismatch rather than as an error.
  std::string served_fingerprint = parse_ca_pem(*served).value_or(std::string());
  if (compare_pin(pin->fingerprint, *announced, served_fingerprint) != PinComparison::all_equal) {
    return {TrustOutcome::mismatch};
  }
  if (!data_dir) return {TrustOutcome::write_failed};

  // Writes the served text, just matched against the pin, and reads it back through a held
  // descriptor.
  auto held = export_ca_file(*data_dir, *served, pin->fingerprint);
  if (!held) {
    std::fprintf(stderr, "could not hold ca.crt in %s: %s\n", data_dir->c_str(), held.error().c_str());
    return {TrustOutcome::write_failed};
  }
  // A path that is not valid UTF-8 or that holds a quote cannot be passed as one argument, and
  // ends as write_failed.
  auto parameters = quote_path_arg(held->path);
  if (!parameters) return {TrustOutcome::write_failed};

  // ca.crt stays held until certutil has read it (or the wait is over), so that what it adds to
  // the store is the file that was checked against the pin.
  auto certutil = system_tool_path("certutil");
  // The elevated run blocks, so it goes through the runtime; when no result comes back it counts
  // as a failed run with code 0.
  RunResult run = await_blocking<RunResult>(app.runtime(), [&certutil, &parameters] {
                    return certutil_add_root(certutil, *parameters);
                  }).value_or(RunResult::failed(0));
  held->file.close();

  // Only a run that exited, with any code, is followed by a fresh check; cancelled, timed-out and
  // failed runs leave trust unknown, and record_os_trust stores the answer either way.
  OsTrust trust = run.kind == RunResult::Kind::exited ? server.check_os_trust(base_url) : OsTrust::unknown;
  record_os_trust(app, base_url, trust);

  return trust_result_for(run, trust);
}

}  // namespace

// Exit 0 maps by the new check to trusted, not_trusted_yet, or added_unchecked when unknown; a
// nonzero exit is failed with its code, so exited(5) with trusted gives failed, true, 5. Declined
// and timed_out carry no code.
TrustResult trust_result_for(const RunResult& run, OsTrust trust) {
  switch (run.kind) {
    case RunResult::Kind::exited:
      if (run.code != 0) return {TrustOutcome::failed, trust, run.code};
      if (trust == OsTrust::trusted) return {TrustOutcome::trusted, trust};
      if (trust == OsTrust::not_trusted) return {TrustOutcome::not_trusted_yet, trust};
      return {TrustOutcome::added_unchecked, trust};
    case RunResult::Kind::cancelled:
      return {TrustOutcome::declined, trust};
    case RunResult::Kind::timed_out:
      return {TrustOutcome::timed_out, trust};
    case RunResult::Kind::failed:
      break;
  }
  // Reached for failed and for any kind outside the cases, keeping the run's code.
  return {TrustOutcome::failed, trust, run.code};
}

// write_failed leaves the switch and shares its text with any value outside the enum.
std::string_view trust_outcome_text(TrustOutcome outcome) {
  switch (outcome) {
    case TrustOutcome::trusted: return "trusted";
    case TrustOutcome::not_trusted_yet: return "not_trusted_yet";
    case TrustOutcome::added_unchecked: return "added_unchecked";
    case TrustOutcome::declined: return "declined";
    case TrustOutcome::failed: return "failed";
    case TrustOutcome::timed_out: return "timed_out";
    case TrustOutcome::mismatch: return "mismatch";
    case TrustOutcome::not_pinned: return "not_pinned";
    case TrustOutcome::unreachable: return "unreachable";
    case TrustOutcome::write_failed: break;
  }
  return "write_failed";
}

json::Value os_trust_json(OsTrust trust) {
  switch (trust) {
    case OsTrust::trusted: return true;
    case OsTrust::not_trusted: return false;
    case OsTrust::unknown: break;
  }
  return nullptr;
}

void write_trusted_in_os(json::Object& object, OsTrust trust) { object.emplace_back("trusted_in_os", os_trust_json(trust)); }

json::Value trust_result_json(const TrustResult& result) {
  // Members are written in the order outcome, trusted_in_os, exit_code; a missing check and a
  // missing code are both written as null.
  json::Object object{{"outcome", trust_outcome_text(result.outcome)}};
  write_trusted_in_os(object, result.trusted_in_os.value_or(OsTrust::unknown));
  object.emplace_back("exit_code", result.exit_code ? json::Value(static_cast<std::uint64_t>(*result.exit_code))
                                                    : json::Value());
  return object;
}

TrustServer& default_trust_server() {
  // Built on first use and shared by every one-argument call.
  static PinnedTrustServer server;
  return server;
}

OsTrust check_os_trust(const std::string& base_url) {
  // A fresh client on the system's default roots, not the pinned one; if it cannot be built, the
  // answer is unknown.
  auto client = build_http_client().build();
  if (!client) return OsTrust::unknown;
  auto outcome = probe_health(*client, base_url);
  // Whatever the server answered, the handshake under the system's roots succeeded.
  if (std::holds_alternative<ProbeTls>(outcome)) return OsTrust::not_trusted;
  if (std::holds_alternative<ProbeUnreachable>(outcome)) return OsTrust::unknown;
  return OsTrust::trusted;
}

void record_os_trust(App& app, const std::string& base_url, OsTrust trust) {
  OsTrustRecord record;
  record.result = trust;
  // Only a known answer gets a base URL and a time; an unknown one leaves both empty, so it never
  // matches in cached_os_trust and is never reused.
  if (trust != OsTrust::unknown) {
    record.base_url = base_url;
    record.checked = std::chrono::steady_clock::now();
  }
  lock_shared(app)->os_trust = std::move(record);
}

OsTrust cached_os_trust(App& app) { return cached_os_trust(app, default_trust_server()); }

OsTrust cached_os_trust(App& app, TrustServer& server) {
  std::string base_url = local_base_url(app);
  {
    auto shared = lock_shared(app);
    const OsTrustRecord& record = shared->os_trust;
    // Reuse needs the same base URL and an age of at most 9 whole seconds; duration_cast
    // truncates, so 9.5 s counts as 9 and is reused, while 10.0 s is checked again.
    if (record.base_url == base_url) {
      auto age = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - record.checked);
      if (age.count() <= 9) return record.result;
    }
  }
  // The new check runs after the lock is released.
  OsTrust trust = server.check_os_trust(base_url);
  record_os_trust(app, base_url, trust);
  return trust;
}

Expected<HeldCaFile> export_ca_file(const std::filesystem::path& data_dir, std::string_view served_pem,
                                    std::string_view pinned_fingerprint) {
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  if (error) return failure("cannot create " + data_dir.string() + ": " + error.message());
  auto path = data_dir / "ca.crt";
  // The text is written, then reopened through a held descriptor and read back, so the fingerprint
  // compared with the pin is that of the bytes on disk, not of the served text.
  if (auto written = platform::write_file_in_place(path, served_pem); !written) return failure(written.error());
  auto file = platform::HeldFile::open(path);
  if (!file) return failure(file.error());
  auto content = file->read_all();
  if (!content) return failure(content.error());
  if (!is_valid_utf8(*content)) return failure("stream did not contain valid UTF-8");
  auto fingerprint = parse_ca_pem(*content);
  if (!fingerprint) return failure(fingerprint.error());
  if (*fingerprint != pinned_fingerprint) return failure("the file on disk is not the pinned CA");
  // Returning the HeldFile keeps the hold for the caller; on the failures above, the open file
  // goes out of scope with the function.
  return HeldCaFile{path, std::move(*file)};
}

std::optional<std::string> quote_path_arg(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // A double quote inside the path would end the argument early, so such paths are refused.
  if (!is_valid_utf8(text) || text.find('"') != std::string::npos) return std::nullopt;
  // Backslashes right before the closing quote would escape it; doubled they stay backslashes.
  std::size_t last = text.find_last_not_of('\\');
  // Counts the trailing backslashes, all of them when the path is only backslashes; for
  // "/data\dir\" that is 1, so one more is added and two backslashes stand before the closing
  // quote.
  std::size_t trailing = last == std::string::npos ? text.size() : text.size() - last - 1;
  return "-f -addstore Root \"" + text + std::string(trailing, '\\') + "\"";
}

RunResult certutil_add_root(const std::filesystem::path& certutil, std::string_view parameters,
                            std::chrono::milliseconds wait) {
  return run_elevated(certutil, parameters, wait);
}

Expected<json::Value> trust_in_os(App& app) { return trust_in_os(app, default_trust_server()); }

Expected<json::Value> trust_in_os(App& app, TrustServer& server) {
  // A refused guard returns before BusyRelease exists, so a rejected call never clears the busy
  // flag of the run that holds it.
  if (auto guard = busy_guard(app); !guard) return failure(guard.error());
  // Cleared on every way out, a throwing server call included, or every later run would be busy.
  struct BusyRelease {
    App& app;
    ~BusyRelease() { clear_busy(app); }
  } release{app};
  return trust_result_json(run_trust_in_os(app, server));
}

Expected<json::Value> os_trust_state(App& app) { return os_trust_state(app, default_trust_server()); }

Expected<json::Value> os_trust_state(App& app, TrustServer& server) {
  return os_trust_json(cached_os_trust(app, server));
}

}  // namespace vexo
