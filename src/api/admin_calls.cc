/*
 * Sends the shared administration calls and shapes their failures. Each call builds an ApiRequest
 * and passes a failed send on as its ApiError unchanged. A reply goes to read_api_record with its
 * reader from admin_records. Two text helpers prepare values for request paths and trim input by
 * code point.
 */
#include "api/admin_calls.h"

#include "base/utf8.h"

namespace vexo {

std::expected<InviteResponse, ApiError> create_invite(const ServerConnection& connection,
                                                      std::string_view person_id,
                                                      std::optional<std::uint32_t> lifetime_seconds) {
  json::Object body{{"person_id", person_id}};
  // With no lifetime the body is only {"person_id": …}; with 3600 it also carries "expires_in_s":
  // 3600.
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
  // Only errors that is_refusal accepts drop the session; any other failure leaves it as it was
  // and only becomes text.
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
      // The high nibble comes first, then the low one: a space (0x20) becomes "%20" and a dot
      // becomes "%2E". Each byte of a multi-byte UTF-8 character is encoded on its own, so "é"
      // gives "%C3%A9".
      encoded.push_back(hex[byte >> 4]);
      encoded.push_back(hex[byte & 0x0F]);
    }
  }
  return encoded;
}

std::string_view trim_white_space(std::string_view text) {
  // Leading: walk forward over white-space code points.
  std::size_t start = 0;
  while (start < text.size()) {
    Utf8Character character = decode_utf8(text, start);
    // A character of length 0 stops the leading walk, so its bytes and everything after them are
    // kept.
    if (character.length == 0 || !is_white_space(character.code_point)) break;
    start += character.length;
  }
  // Trailing: find the end of the last code point that is not white space.
  std::size_t end = start;
  for (std::size_t at = start; at < text.size();) {
    Utf8Character character = decode_utf8(text, at);
    // end moves only past code points that are not white space. For "  ab \n", start is 2, end is
    // 4 and the view is "ab". Text that is all white space gives start == end, an empty view into
    // `text`.
    if (character.length == 0 || !is_white_space(character.code_point)) end = at + character.extent;
    at += character.extent;
  }
  return text.substr(start, end - start);
}

}  // namespace vexo
