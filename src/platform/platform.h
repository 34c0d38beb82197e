#pragma once
// The operating system as the Assistant's code needs it. Each facility is a small function with
// one Linux implementation; the functions read the process environment at the time of the call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"

namespace vexo::platform {

// The per-user data folder: $XDG_DATA_HOME, else $HOME/.local/share, joined with "Morvantide Ro".
// As the XDG rules say, a variable that is empty or holds a relative path counts as not set (so
// does such a HOME); neither usable: no data folder.
std::optional<std::filesystem::path> data_folder();

// The per-user config folder itself: $XDG_CONFIG_HOME, else $HOME/.config, by the same rule.
std::optional<std::filesystem::path> config_folder();

// The computer's name: $COMPUTERNAME when set (also when empty), else the host name; nothing
// when neither can be had or the value is not valid UTF-8.
std::optional<std::string> computer_name();

// Milliseconds since the system started (counting suspended time).
std::uint64_t milliseconds_since_boot();

// Protects bytes for the current user: AES-256-GCM under a random per-user key kept in a 0600
// file in the user's config folder (outside the data folder), created by the first protect_data.
// The blob is self-contained (nonce, ciphertext, tag) and opens only under the same key.
Expected<std::vector<std::uint8_t>> protect_data(std::span<const std::uint8_t> plain);
// Opens a blob made by protect_data; a damaged blob or one made under another key fails, and so
// does any blob while there is no key. Never creates the key or anything else on disk.
Expected<std::vector<std::uint8_t>> unprotect_data(std::span<const std::uint8_t> blob);

// Fills `out` from the system's cryptographic random source; false when the source fails.
bool random_bytes(std::span<std::uint8_t> out);

// The folder that holds the running executable, when it can be found.
std::optional<std::filesystem::path> executable_folder();

}  // namespace vexo::platform
