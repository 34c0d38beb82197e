#pragma once
// The three files of the data folder: settings.json, trust.json and station-node.bin, with the one
// rule by which each is written (whole, to a ".tmp" sibling that then replaces the file).

#include <cstdint>
#include <functional>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "json/json.h"

namespace vexo {

class App;
struct Shared;

struct Settings {
  std::optional<std::string> setup_task_id;
  std::optional<std::uint16_t> port;
  std::optional<bool> autostart;
  // Every other top-level key, kept as it was read and written back in byte order of the key.
  std::map<std::string, json::Value> other;

  friend bool operator==(const Settings&, const Settings&) = default;
};

struct TrustPin {
  std::string fingerprint;
  std::string ca_pem;
  std::string instance_id;
  std::uint64_t pinned_at = 0;

  friend bool operator==(const TrustPin&, const TrustPin&) = default;
};

struct StationNode {
  std::string node_id;
  // Padded standard base64 of the 32-byte Ed25519 seed.
  std::string private_key;
  std::optional<std::string> token;
  std::optional<std::string> person_id;
  std::optional<std::uint64_t> paired_at;

  friend bool operator==(const StationNode&, const StationNode&) = default;
};

inline constexpr std::string_view settings_file_name = "settings.json";
inline constexpr std::string_view trust_file_name = "trust.json";
inline constexpr std::string_view station_file_name = "station-node.bin";

// Writes `bytes` to `folder`/`name` through the ".tmp" sibling: the folder is created, the sibling
// written and flushed to disk, then renamed over the file in one step. The old file stays unless
// the rename succeeded.
Status write_whole_file(const std::filesystem::path& folder, std::string_view name,
                        std::string_view bytes);

Settings parse_settings(std::string_view text);
std::string serialize_settings(const Settings& settings);
Settings load_settings(const std::filesystem::path& folder);
// A settings.json that is there but cannot be read is first moved aside to
// "settings.json.unreadable" (numbered when that exists), with one line on stderr saying where;
// when it cannot be moved, nothing is written and the error is returned.
Status save_settings(const std::filesystem::path& folder, const Settings& settings);
// Read-modify-write of settings.json under a lock of its own, so that two overlapping changes
// cannot lose one another.
Status update_settings(const std::filesystem::path& folder,
                       const std::function<void(Settings&)>& change);

std::optional<TrustPin> parse_trust_pin(std::string_view text);
std::string serialize_trust_pin(const TrustPin& pin);
std::optional<TrustPin> load_trust_pin(const std::filesystem::path& folder);
// A failure is written to the standard error stream, not returned.
void save_trust_pin(const std::filesystem::path& folder, const TrustPin& pin);

std::optional<StationNode> parse_station_node(std::string_view text);
std::string serialize_station_node(const StationNode& node);
std::optional<StationNode> load_station_node(const std::filesystem::path& folder);
// Stores the node in Shared and, with a data folder, writes it protected; all under the state
// lock, so that Shared.station always matches the last file written.
void save_station_node(App& app, const StationNode& node);
// The same for a caller that holds the state lock already.
void store_station_node(Shared& shared, const StationNode& node);
// The session is lost, for a caller that holds the state lock: `node` is stored without its
// token, person and pairing time (its id and key stay), and the session asks for an invite again.
void lose_session(Shared& shared, StationNode node);

// 32 random bytes as the Ed25519 seed and a fresh ULID; no token, person or pairing time.
StationNode new_node_identity();
// A ULID for this moment: 48 bits of Unix milliseconds and 80 random bits, Crockford base32.
std::string new_ulid();

}  // namespace vexo
