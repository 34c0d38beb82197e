/*
 * Reads the server's readout for three commands. server_info passes it on unchanged. plant_qr and
 * open_web_app take only the first listed address, by different rules: the QR code keeps it apart
 * from trailing slashes, while the browser link also trims white space and needs a lower-case http
 * or https scheme. open_web_app first creates a short invite for the paired person and then reads
 * the readout, so a failed readout leaves the invite in place.
 */
#include "setup/server_commands.h"

#include "api/admin_calls.h"
#include "api/admin_records.h"
#include "api/server_connection.h"
#include "state/shared.h"
#include "shell/shell.h"

namespace vexo {

namespace {

// Shared text for an empty address list and for an address that open_web_app cannot use.
constexpr std::string_view no_address = "the server lists no address";
// 600 seconds, which is ten minutes.
constexpr std::uint32_t web_app_invite_seconds = 600;

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

}  // namespace

json::Value serialize_plant_qr(const PlantQr& qr) {
  return json::Object{
      {"url", qr.url}, {"fingerprint", qr.fingerprint}, {"instance_id", qr.instance_id}};
}

Expected<json::Value> server_info(App& app) {
  auto connection = server_connection(app, PairingRequirement::required);
  if (!connection) return failure(connection.error());
  auto readout = fetch_server_readout(*connection);
  if (!readout) return command_failure(app, readout.error());
  return serialize_server_readout(*readout);
}

Expected<json::Value> plant_qr(App& app) {
  auto connection = server_connection(app, PairingRequirement::required);
  if (!connection) return failure(connection.error());
  auto readout = fetch_server_readout(*connection);
  if (!readout) return command_failure(app, readout.error());
  // Only the first address counts; any later ones are ignored, even valid ones.
  if (readout->addresses.empty()) return failure(std::string(no_address));
  // The phone gets the address as the server wrote it, apart from the slashes that would double
  // up in front of the paths it appends.
  PlantQr qr{std::string(without_trailing_slashes(readout->addresses.front())),
             readout->fingerprint, readout->instance_id};
  return serialize_plant_qr(qr);
}

Expected<json::Value> open_web_app(App& app) {
  auto connection = server_connection(app, PairingRequirement::required);
  if (!connection) return failure(connection.error());
  std::string person_id;
  {
    auto shared = lock_shared(app);
    // A station that holds a token but no person_id fails here, after the connection check and
    // before any request.
    if (!shared->station || !shared->station->person_id) return failure("not paired");
    person_id = *shared->station->person_id;
  }
  auto invite = create_invite(*connection, person_id, web_app_invite_seconds);
  if (!invite) return command_failure(app, invite.error());
  auto readout = fetch_server_readout(*connection);
  // Not command_failure: the invite just made with the same token shows that the token is good, so
  // a refused readout keeps the session.
  if (!readout) return failure(api_error_text(readout.error()));

  if (readout->addresses.empty()) return failure(std::string(no_address));
  std::string_view address =
      without_trailing_slashes(trim_white_space(readout->addresses.front()));
  if (!address.starts_with("https://") && !address.starts_with("http://")) {
    return failure(std::string(no_address));
  }
  // The code is a query value: encoded, a code holding "&", "#" or blanks cannot change the link.
  std::string link =
      std::string(address) + "/sign-in?code=" + encode_url_component(invite->code);
  // If the browser cannot be opened, the command fails, and the invite made above stays on the
  // server.
  if (Status opened = app.shell().open_url(link); !opened) return failure(opened.error());
  return json::Value(link);
}

}  // namespace vexo
