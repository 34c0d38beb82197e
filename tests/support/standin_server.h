#pragma once
// A scriptable HTTPS stand-in for the local maintenance server, for tests and for running the
// program by hand (tests/support/standin_main.cc).
//
// It listens on 127.0.0.1 with a CA and a leaf certificate of its own made at start, can switch to
// a certificate from a second CA (a reinstalled server), answers through routes (the default world
// of standin_world.h, and later the administration routes) and lets a test replace the answer of
// any method and path by a scripted reply: status, raw body bytes, extra headers, a delay, a closed
// connection or a redirect. It logs every request and counts TLS handshakes, so a test can assert
// what was sent, what was not, and that connections were reused.
//
// Every method is safe to call from any thread while the server runs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/status.h"
#include "support/standin_certificates.h"

namespace vexo::testing {

struct LoggedRequest {
  std::string method;
  std::string target;  // the raw path with its query, as it came on the request line
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header with this name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
  // The path of `target` without its query.
  std::string path() const;
};

struct ScriptedReply {
  int status = 200;
  std::string body;  // sent byte for byte
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Waited before answering (or before closing); the server's stop cuts the wait short.
  std::chrono::milliseconds delay{0};
  // Close the connection without any answer.
  bool close_connection = false;
  // After the status line and headers, send a chunked body that never ends (repeating `body`),
  // until the client stops reading or the server stops.
  bool endless = false;
  // A script answers this many requests and then ends by itself; 0: until it is cleared.
  int times = 0;

  static ScriptedReply json(int status, std::string body);
  static ScriptedReply text(int status, std::string body, std::string content_type);
  static ScriptedReply redirect(int status, std::string location);
  static ScriptedReply closed();
  static ScriptedReply silent_for(std::chrono::milliseconds delay);
  static ScriptedReply endless_body(std::string content_type = "application/json");
  // This reply for the next `count` requests only.
  ScriptedReply only(int count) const;
};

// What a route sees of a request: the log entry, the values of the pattern's "{...}" segments in
// order, and the bearer token of the Authorization header when it carries one.
struct StandinRequest {
  const LoggedRequest& request;
  std::vector<std::string> parameters;
  std::optional<std::string> bearer_token;
};

using RouteHandler = std::function<ScriptedReply(const StandinRequest&)>;

class StandinServer {
 public:
  struct Options {
    std::uint16_t port = 0;  // 0: an ephemeral port, see port()
    // The CA to serve with; a new one is made when absent.
    std::optional<StandinAuthority> authority;
  };

  static Expected<std::unique_ptr<StandinServer>> start(Options options);
  static Expected<std::unique_ptr<StandinServer>> start() { return start(Options{}); }
  ~StandinServer();
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:{port}"
  std::string base_url() const;

  // The PEM text and the fingerprint of the CA that signs the certificate now served.
  std::string ca_pem() const;
  std::string ca_fingerprint() const;
  std::string ca_key_pem() const;
  // Serves from now on a certificate of a brand-new CA, as a reinstalled server would; open
  // connections are dropped, so the next request meets the new certificate.
  Status switch_to_new_ca();

  // Adds a route: `pattern` is a path whose "{name}" segments match any one non-empty segment.
  // Routes are tried in the order they were added.
  void route(std::string method, std::string pattern, RouteHandler handler);
  // Answers `method` `path` (exact, query ignored) with `reply` until cleared, before any route.
  void script(std::string method, std::string path, ScriptedReply reply);
  void clear_script(const std::string& method, const std::string& path);
  void clear_scripts();

  std::vector<LoggedRequest> requests() const;
  // Requests whose path equals `path`.
  std::vector<LoggedRequest> requests_to(std::string_view path) const;
  void clear_log();
  // The log as it stands, emptied in the same step, so that no request falls between the two.
  std::vector<LoggedRequest> take_log();
  // TLS handshakes begun since start (or the last reset), i.e. connections opened by clients.
  int tls_connections() const { return tls_connections_.load(); }
  void reset_tls_connections() { tls_connections_ = 0; }

  // Drops every open connection, as a restarted server would.
  void drop_connections();

  struct Internals;

 private:
  StandinServer();
  ScriptedReply answer(const LoggedRequest& request);

  std::unique_ptr<Internals> internals_;
  std::uint16_t port_ = 0;
  std::atomic<int> tls_connections_{0};

  mutable std::mutex mutex_;
  std::shared_ptr<StandinAuthority> authority_;
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    RouteHandler handler;
  };
  std::vector<Route> routes_;
  std::map<std::pair<std::string, std::string>, ScriptedReply> scripts_;
  std::vector<LoggedRequest> log_;
};

}  // namespace vexo::testing
