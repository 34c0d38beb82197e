#pragma once
// The Assistant's HTTP client: libcurl over OpenSSL, with the settings every request shares (the
// two common headers, a 4-second limit for the whole exchange, no redirects, no retries) and three
// kinds of TLS trust: only the pinned CA, no verification at all (first contact), or the system's
// roots (the OS-trust check).
//
// A built client is handed around as std::shared_ptr<HttpClient>; every copy of the handle uses the
// same pool of connections, so the watcher's probes and the commands reuse kept-alive connections
// instead of paying a TLS handshake per request. `send` is safe to call from several threads at
// once. Nothing here prints requests or headers: a bearer token never reaches diagnostic output.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace vexo {

// The version text built into the program; the `X-Vexo-Client` header carries it trimmed.
inline constexpr std::string_view client_version_text = "0.18.2\n";
// `client_version_text` without its surrounding white space.
std::string client_version();

inline constexpr std::int64_t request_time_limit_ms = 4000;

// The most bytes of one reply body the client reads; a longer body fails the request at once.
// The largest answer of the server is the people list of the administration API, whole at every
// read: about 540 bytes a person with two devices, and somewhat more with long names and
// e-mail addresses. 64 MiB holds some 100,000 such people, more than the whole workforce of the
// largest single plants (a few tens of thousands), let alone the part of it that signs in to the
// maintenance server, so no real plant reaches it. Bounded all the same: a server that sends
// without end cannot make the program read more than this into memory for one request.
inline constexpr std::size_t max_reply_body_bytes = 64 * 1024 * 1024;

// A failure of the HTTP client: its own message first, then the message of its cause, and so on.
struct HttpError {
  std::vector<std::string> chain;
  // The server answered, with a body longer than the client reads; it was not read.
  bool reply_too_large = false;
};

enum class HttpMethod { get, post, put, patch, delete_ };
std::string_view http_method_name(HttpMethod method);

struct HttpHeader {
  std::string name;
  std::string value;
  // A sensitive value (a bearer token) is never shown by `describe_request`.
  bool sensitive = false;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  // Sent after the two common headers; `Content-Type` belongs here when there is a body.
  std::vector<HttpHeader> headers;
  // Sent as it stands; POST, PUT and PATCH without a body send an empty one.
  std::optional<std::string> body;
};

// The method and URL with the headers, sensitive values replaced by "<redacted>": what may be
// written to a log about a request.
std::string describe_request(const HttpRequest& request);

struct HttpResponse {
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;  // as received, the status line left out
  std::string body;
  // Set when the status line came but the body could not be read whole (the connection closed,
  // or the time limit ran out while it was arriving); `body` then holds what did arrive.
  std::optional<HttpError> body_error;

  bool success() const { return status >= 200 && status <= 299; }
  // The first header with this name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  // The whole body, or the failure that cut it short.
  std::expected<std::string, HttpError> read_body() const;
};

class HttpClient;

// Collects the settings of a client; `build` makes the shared handle.
class HttpClientBuilder {
 public:
  // Trust only these roots (each one DER certificate), and none of the system's.
  HttpClientBuilder& only_roots(std::vector<std::string> der_certificates);
  // Accept any certificate for any name. Only for the watcher's first contact with a server whose
  // CA is not pinned yet.
  HttpClientBuilder& accept_any_certificate();
  // The most bytes of one reply body this client reads: max_reply_body_bytes unless told
  // otherwise. Only tests tell it otherwise, so that they reach the limit quickly.
  HttpClientBuilder& max_reply_bytes(std::size_t bytes);

  std::expected<std::shared_ptr<HttpClient>, HttpError> build() const;

 private:
  friend class HttpClient;
  enum class Trust { system_roots, only_roots, none };
  Trust trust_ = Trust::system_roots;
  std::vector<std::string> roots_;
  std::size_t max_reply_bytes_ = max_reply_body_bytes;
};

// The common settings, trusting the system's default roots until told otherwise.
HttpClientBuilder build_http_client();

// A client whose only roots are the certificates of `pem` (text outside the certificate blocks and
// blocks of other kinds are skipped). Fails with "no certificate in the pinned PEM" when there is
// none, or with the reader's message for a block that cannot be decoded.
Expected<std::shared_ptr<HttpClient>> pinned_client(std::string_view pem);

class HttpClient {
 public:
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One exchange, never retried. A failure to connect, to complete TLS or to get the status line
  // within the time limit is an HttpError, and so is a body longer than the client's limit; any
  // status, 3xx included, is a response. GET reuses kept-alive connections; every other method
  // goes on a connection of its own, so that it reaches the server at most once.
  std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;

  struct Pool;

 private:
  friend class HttpClientBuilder;
  explicit HttpClient(std::unique_ptr<Pool> pool);
  std::unique_ptr<Pool> pool_;
};

}  // namespace vexo
