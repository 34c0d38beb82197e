#include "state/startup.h"

namespace vexo {

Shared initial_shared(const CommandLine& command_line,
                      const std::optional<std::filesystem::path>& data_dir,
                      const PinnedClientBuilder& build_pinned_client) {
  Shared shared;
  shared.data_dir = data_dir;
  if (data_dir) {
    shared.pin = load_trust_pin(*data_dir);
    if (shared.pin) {
      // A PEM the client cannot use leaves the pin without a client; the watcher reports it.
      auto client = build_pinned_client(shared.pin->ca_pem);
      if (client) shared.pinned_client = std::move(*client);
    }
    shared.port = load_settings(*data_dir).port.value_or(default_port);
    shared.station = load_station_node(*data_dir);
  }
  shared.session = initial_session();
  shared.wake = std::make_shared<Notifier>();
  shared.pending_invite = command_line.invite;
  shared.invite_fresh = command_line.invite.has_value();
  return shared;
}

}  // namespace vexo
