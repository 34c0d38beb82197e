#pragma once
// Start-up before the shell exists: the command line, the data folder, the three stored files and
// the node label become the initial Shared.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/shared.h"
#include "args/invite_code.h"
#include "base/status.h"

namespace vexo {

// Builds the pinned client from the pin's PEM text.
using PinnedClientBuilder =
    std::function<Expected<std::shared_ptr<HttpClient>>(const std::string& pem)>;

// Steps 2 to 6 of start-up for an already-read command line. `data_dir` is the data folder as
// the platform reports it (nothing: no folder, nothing read).
Shared initial_shared(const CommandLine& command_line,
                      const std::optional<std::filesystem::path>& data_dir,
                      const PinnedClientBuilder& build_pinned_client);

}  // namespace vexo
