#include "api/admin_calls.h"

namespace vexo {

std::expected<InviteResponse, ApiError> create_invite(const ServerConnection& connection,
                                                      std::string_view person_id,
                                                      std::optional<std::uint32_t> lifetime_seconds) {
  json::Object body{{"person_id", person_id}};
  if (lifetime_seconds) body.emplace_back("expires_in_s", *lifetime_seconds);
  auto response = send_api_request(connection, ApiRequest::post("/api/admin/invites", body));
  if (!response) return std::unexpected(std::move(response.error()));
  return read_api_record<InviteResponse>(*response, read_invite_response);
}

std::expected<ServerReadout, ApiError> fetch_server_readout(const ServerConnection& connection) {
  auto response = send_api_request(connection, ApiRequest::get("/api/admin/server"));
  if (!response) return std::unexpected(std::move(response.error()));
  return read_api_record<ServerReadout>(*response, read_server_readout);
}

std::unexpected<std::string> command_failure(App& app, const ApiError& error) {
  if (is_refusal(error)) drop_session(app, error);
  return failure(api_error_text(error));
}

std::string encode_url_component(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (char character : text) {
    auto byte = static_cast<unsigned char>(character);
    bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '~';
    if (unreserved) {
      encoded.push_back(character);
    } else {
      encoded.push_back('%');
      encoded.push_back(hex[byte >> 4]);
      encoded.push_back(hex[byte & 0x0F]);
    }
  }
  return encoded;
}

namespace {

bool is_white_space(char32_t point) {
  return (point >= 0x09 && point <= 0x0D) || point == 0x20 || point == 0x85 || point == 0xA0 ||
         point == 0x1680 || (point >= 0x2000 && point <= 0x200A) || point == 0x2028 ||
         point == 0x2029 || point == 0x202F || point == 0x205F || point == 0x3000;
}

// The well-formed UTF-8 sequence at `at`: its length and code point. For ill-formed bytes the
// length is 0 and `skip` covers the longest start of a sequence there (at least one byte), which
// is what one U+FFFD replaces.
struct Decoded {
  std::size_t length = 0;
  char32_t point = 0;
  std::size_t skip = 1;
};

Decoded decode_at(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {1, lead, 1};
  std::size_t needed = 0;
  char32_t point = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 0, 1};
  }
  std::size_t i = 1;
  for (; i <= needed; ++i) {
    if (at + i >= text.size()) return {0, 0, i};
    unsigned char next = byte(at + i);
    if (next < low || next > high) return {0, 0, i};
    low = 0x80;
    high = 0xBF;
    point = (point << 6) | (next & 0x3F);
  }
  return {needed + 1, point, needed + 1};
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  // Leading: walk forward over white-space code points.
  std::size_t start = 0;
  while (start < text.size()) {
    Decoded decoded = decode_at(text, start);
    if (decoded.length == 0 || !is_white_space(decoded.point)) break;
    start += decoded.length;
  }
  // Trailing: find the end of the last code point that is not white space.
  std::size_t end = start;
  for (std::size_t at = start; at < text.size();) {
    Decoded decoded = decode_at(text, at);
    std::size_t step = decoded.length ? decoded.length : decoded.skip;
    if (decoded.length == 0 || !is_white_space(decoded.point)) end = at + step;
    at += step;
  }
  return text.substr(start, end - start);
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    Decoded decoded = decode_at(text, at);
    if (decoded.length) {
      result.append(text.substr(at, decoded.length));
      at += decoded.length;
    } else {
      result.append("\xEF\xBF\xBD");
      at += decoded.skip;
    }
  }
  return result;
}

}  // namespace vexo
