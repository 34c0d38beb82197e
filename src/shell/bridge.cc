/*
 * Implements both directions of the page bridge. Incoming text becomes one of three request kinds,
 * or a rejection that still carries the call's id when one can be found. Results and events going
 * out become scripts that call `settle` or `event` on the page's bridge object. It also separates
 * app URIs from others, maps them to asset paths, and checks addresses before they go to the
 * browser.
 */
#include "shell/bridge.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vexo {
namespace {

// Ids above this are not exact in the page's numbers, so an answer could settle the wrong call.
constexpr std::uint64_t largest_exact_id = (std::uint64_t{1} << 53) - 1;

// Every script tests this object first, so a script run before the page defines it does nothing
// instead of throwing.
constexpr std::string_view receiver = "window.__vexoBridge";

bool is_json(std::string_view text) { return json::parse(text).has_value(); }

std::variant<BridgeMessage, BridgeRejection> reject(std::uint64_t id, std::string error) {
  return BridgeRejection{id, std::move(error)};
}

// The id of a message that does not read as JSON, so that the call it belongs to still gets its
// answer: the last member "id" of the outermost object whose value is a usable id. The walk only
// follows strings and brackets, without building anything, so no text is too deep or too long
// for it; it stops where the text stops making sense and keeps what it found up to there.
std::optional<std::uint64_t> find_message_id(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
  std::size_t at = 0;
  const auto skip_space = [&] {
    while (at < text.size() && is_space(text[at])) ++at;
  };
  // With `at` on an opening quote: moves past the closing one and gives the raw text between.
  const auto skip_string = [&]() -> std::optional<std::string_view> {
    // A backslash skips the character after it, so an escaped quote does not end the string.
    // Running past the end means the string is unterminated.
    const std::size_t start = ++at;
    while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
    if (at >= text.size()) return std::nullopt;
    return text.substr(start, at++ - start);
  };

  skip_space();
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  ++at;
  std::optional<std::uint64_t> found;
  std::size_t depth = 1;
  bool expect_key = true;  // at the outermost level, right after "{" or ","
  while (at < text.size()) {
    const char c = text[at];
    if (is_space(c)) {
      ++at;
    } else if (c == '"') {
      auto string = skip_string();
      if (!string) break;
      // Only keys at depth 1 count; value strings and strings inside nested objects or arrays are
      // passed over.
      if (depth == 1 && expect_key) {
        expect_key = false;
        skip_space();
        if (at >= text.size() || text[at] != ':') break;
        ++at;
        skip_space();
        // The value of another key is left to the main loop, which steps over it bracket by
        // bracket and string by string.
        if (*string != "id") continue;
        std::uint64_t id = 0;
        const char* end = text.data() + text.size();
        auto [after, error] = std::from_chars(text.data() + at, end, id);
        // The number must end where a JSON value could end. "7" or "7," counts, but "7.5", "-1" or
        // "7x" do not, and a value beyond 64 bits fails in from_chars.
        const bool whole =
            error == std::errc() && (after == end || is_space(*after) || *after == ',' || *after == '}');
        if (whole && id <= largest_exact_id) {
          found = id;
        } else {
          // A later unusable "id" clears an earlier one, so the last one decides:
          // {"id":7,"id":"a"} gives nothing, while {"id":"a","id":7} gives 7.
          found.reset();
        }
      }
    } else if (c == '{' || c == '[') {
      ++depth;
      ++at;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) break;
      ++at;
    } else {
      if (c == ',' && depth == 1) expect_key = true;
      ++at;
    }
  }
  return found;
}

}  // namespace

std::string_view bridge_request_kind(const BridgeMessage& message) {
  // The answer follows the alternative's index, so it depends on the order of the request
  // variant's alternatives.
  switch (message.request.index()) {
    case 0:
      return "invoke";
    case 1:
      return "dialog_open";
    default:
      return "app_info";
  }
}

std::variant<BridgeMessage, BridgeRejection> parse_bridge_message(std::string_view text) {
  auto parsed = json::parse(text, json::LoneSurrogates::replace);
  if (!parsed) {
    const json::Error& error = parsed.error();
    std::string reason = error.message == json::recursion_limit_message
                             ? "nested deeper than " + std::to_string(json::nesting_limit) + " levels"
                             : error.text();
    // The id is recovered from the raw text so that the page's pending call can still be settled
    // with the error.
    return BridgeRejection{find_message_id(text), "invalid message: " + std::move(reason)};
  }
  const json::Value& message = *parsed;
  if (!message.is_object()) return BridgeRejection{std::nullopt, "invalid message: not an object"};

  const json::Value* id_value = message.find("id");
  // An id that is missing, that the JSON layer does not read as unsigned, or that is above the
  // exact limit cannot be matched to a call, so the rejection carries none.
  if (!id_value || !id_value->is_unsigned() || id_value->as_unsigned() > largest_exact_id) {
    return BridgeRejection{std::nullopt, "invalid message: no usable id"};
  }
  const std::uint64_t id = id_value->as_unsigned();

  const json::Value* kind = message.find("kind");
  if (!kind || !kind->is_string()) return reject(id, "invalid message: no kind");

  if (kind->as_string() == "invoke") {
    const json::Value* command = message.find("command");
    if (!command || !command->is_string() || command->as_string().empty()) {
      return reject(id, "invalid message: no command name");
    }
    const json::Value* arguments = message.find("args");
    // Absent or null arguments become an empty object, so a command always receives an object.
    // Arrays, strings and numbers are refused.
    if (arguments && !arguments->is_object() && !arguments->is_null()) {
      return reject(id, "invalid message: the arguments of " + command->as_string() +
                            " are not an object");
    }
    InvokeRequest request{command->as_string(),
                          arguments && arguments->is_object() ? *arguments : json::Value(json::Object{})};
    return BridgeMessage{id, std::move(request)};
  }

  if (kind->as_string() == "dialog_open") {
    const json::Value* options = message.find("options");
    if (!options || !options->is_object()) return reject(id, "invalid message: no dialog options");
    // Only "directory": true passes, with "multiple" absent, null or false. For example,
    // {"directory":true,"multiple":true} is refused.
    const json::Value* directory = options->find("directory");
    const json::Value* multiple = options->find("multiple");
    const json::Value* title = options->find("title");
    // The page picks one folder; files and several choices have no use here.
    if (!directory || !directory->is_bool() || !directory->as_bool() ||
        (multiple && !multiple->is_null() && !(multiple->is_bool() && !multiple->as_bool()))) {
      return reject(id, "the dialog chooses one folder only");
    }
    FolderDialogRequest request;
    if (title && title->is_string()) {
      request.title = title->as_string();
    } else if (title && !title->is_null()) {
      return reject(id, "invalid message: the dialog title is not a string");
    }
    return BridgeMessage{id, std::move(request)};
  }

  if (kind->as_string() == "app_info") return BridgeMessage{id, AppInfoRequest{}};
  return reject(id, "unknown request kind " + kind->as_string());
}

std::string settle_script(std::uint64_t id, const Expected<std::string>& result) {
  std::string script = std::string(receiver) + " && " + std::string(receiver) + ".settle(" +
                       std::to_string(id);
  // A successful answer that is not JSON would break the script, so it is settled as a failure
  // instead. Failure text is always quoted, so id 4 with "{}" gives settle(4, true, {}).
  if (result && is_json(*result)) {
    script += ", true, " + *result;
  } else {
    script += ", false, " + json::quote(result ? "the command's answer is not JSON" : result.error());
  }
  return script + ");";
}

Expected<std::string> event_script(std::string_view name, std::string_view payload_json) {
  // The payload is pasted into the script as it stands, so it must parse first.
  if (!is_json(payload_json)) return failure("the payload of event " + std::string(name) + " is not JSON");
  return std::string(receiver) + " && " + std::string(receiver) + ".event(" + json::quote(name) +
         ", " + std::string(payload_json) + ");";
}

std::string app_info_json(std::string_view name, std::string_view version, std::string_view identifier) {
  return json::write_compact(json::Value(json::Object{
      {"name", json::Value(name)},
      {"version", json::Value(version)},
      {"identifier", json::Value(identifier)},
  }));
}

bool is_app_uri(std::string_view uri, const std::optional<std::string>& development_url) {
  if (asset_path_of(uri)) return true;
  if (!development_url) return false;
  std::string_view origin = *development_url;
  // One trailing "/" is dropped so the origin matches with or without it. The next character must
  // be "/" or "?", so a longer host or port that only begins with the same text is not taken as
  // the app.
  if (origin.ends_with('/')) origin.remove_suffix(1);
  return uri == origin || (uri.starts_with(origin) && uri.size() > origin.size() &&
                           (uri[origin.size()] == '/' || uri[origin.size()] == '?'));
}

std::optional<std::string> asset_path_of(std::string_view uri) {
  if (!uri.starts_with(asset_origin)) return std::nullopt;
  std::string_view rest = uri.substr(asset_origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
    return std::nullopt;  // "vexo://application/..." is another host
  }
  // The query and fragment are dropped. An empty path or "/" means "/index.html", so origin +
  // "/?x" gives the index page and origin + "/a.js#f" gives "/a.js".
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest == "/") return std::string("/index.html");
  return std::string(rest);
}

Status check_browser_url(std::string_view url) {
  const auto refuse = [&] {
    return failure("only http and https addresses can be opened in the browser: " + std::string(url));
  };
  if (std::any_of(url.begin(), url.end(),
                  [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
    return refuse();
  }
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return refuse();
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "http" && scheme != "https") return refuse();
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return refuse();
  rest.remove_prefix(2);
  const std::size_t host_end = rest.find_first_of("/?#");
  if (rest.substr(0, host_end).empty()) return refuse();
  return {};
}

}  // namespace vexo
