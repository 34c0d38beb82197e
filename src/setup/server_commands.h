#pragma once
// The commands that read the server's own description: the readout for the overview and settings,
// the three values of the plant QR code, and opening the web app signed in as this PC's person.

#include <string>

#include "base/status.h"
#include "json/json.h"

namespace vexo {

class App;

struct PlantQr {
  std::string url;  // the first listed address without its trailing slashes
  std::string fingerprint;
  std::string instance_id;
};
json::Value serialize_plant_qr(const PlantQr& qr);

// The ServerReadout as the page receives it.
Expected<json::Value> server_info(App& app);
// PlantQr; "the server lists no address" when the readout lists none.
Expected<json::Value> plant_qr(App& app);
// Creates a 10-minute invite for the paired person and opens "{address}/sign-in?code={invite}" in
// the default browser; gives the link. A refused readout does not lose the session here: the
// invite just made with the same token proved it good.
Expected<json::Value> open_web_app(App& app);

}  // namespace vexo
