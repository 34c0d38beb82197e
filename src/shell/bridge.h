#pragma once
// The page's side of the window, seen from the shell: the messages the page posts to the script
// handler "vexo", the scripts by which the shell answers them and delivers events, and which
// addresses the page may load or hand to the browser. Nothing here touches the toolkit, so all of
// it is tested without a display.
//
// The page posts a JSON text:
//   {"kind":"invoke","id":N,"command":"name","args":{...}}
//   {"kind":"dialog_open","id":N,"options":{"directory":true,"multiple":false,"title":"..."}}
//   {"kind":"app_info","id":N}
// and is answered with window.__vexoBridge.settle(N, ok, value).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/status.h"
#include "json/json.h"

namespace vexo {

inline constexpr std::string_view bridge_handler_name = "vexo";
inline constexpr std::string_view asset_scheme = "vexo";
// Every page address of the embedded interface starts with this.
inline constexpr std::string_view asset_origin = "vexo://app";

struct InvokeRequest {
  std::string command;
  json::Value arguments;  // always an object
};

struct FolderDialogRequest {
  std::optional<std::string> title;
};

struct AppInfoRequest {};

struct BridgeMessage {
  std::uint64_t id = 0;
  std::variant<InvokeRequest, FolderDialogRequest, AppInfoRequest> request;
};

// The kind names of the requests, as the page writes them.
std::string_view bridge_request_kind(const BridgeMessage& message);

// What to do with a message that is not a valid request: with a usable id it is answered with a
// failure, without one it is dropped. A message that does not even read as JSON is answered by
// the id found in its text, so that every call of the page ends.
struct BridgeRejection {
  std::optional<std::uint64_t> id;
  std::string error;
};

std::variant<BridgeMessage, BridgeRejection> parse_bridge_message(std::string_view text);

// window.__vexoBridge.settle(id, true, value) for a success (a JSON text), or
// window.__vexoBridge.settle(id, false, "error") for a failure. A success that is not a JSON text
// is turned into a failure, so that nothing but data ever reaches the page's script.
std::string settle_script(std::uint64_t id, const Expected<std::string>& result);
// window.__vexoBridge.event("name", payload_json); fails when the payload is not a JSON text.
Expected<std::string> event_script(std::string_view name, std::string_view payload_json);

// The result of app_info: {"name":..., "version":..., "identifier":...}.
std::string app_info_json(std::string_view name, std::string_view version, std::string_view identifier);

// Whether `uri` is a page of the embedded interface (or of the development server, when one is
// configured): only such pages may talk to the shell or be navigated to.
bool is_app_uri(std::string_view uri, const std::optional<std::string>& development_url);

// The asset path of an embedded-interface address: "vexo://app/assets/x.js?v=1" gives
// "/assets/x.js"; "vexo://app/" and "vexo://app" give "/index.html". Nothing for another origin.
std::optional<std::string> asset_path_of(std::string_view uri);

// Links handed to the browser must be http: or https: with a host; anything else (file:, a
// custom scheme, javascript:) could run or open something on this PC.
Status check_browser_url(std::string_view url);

}  // namespace vexo
