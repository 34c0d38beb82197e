#include "support/standin_server.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <list>
#include <utility>

namespace vexo::testing {

namespace {

bool equal_ignoring_case(std::string_view left, std::string_view right) {
  return std::ranges::equal(left, right, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    segments.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

// One accepted connection, known to the server so that it can be dropped at will. `socket` is a
// duplicate of the connection's descriptor: shutting it down ends the connection, and holding it
// keeps the number from being reused by another socket while the server may still touch it.
struct Connection {
  int socket = -1;
  bool counted = false;
};

thread_local Connection* current_connection = nullptr;

// The answers only ever need one header (Authorization) of those httplib adds itself.
bool is_added_by_httplib(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

}  // namespace

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

std::string LoggedRequest::path() const { return target.substr(0, target.find('?')); }

ScriptedReply ScriptedReply::json(int status, std::string body) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

ScriptedReply ScriptedReply::text(int status, std::string body, std::string content_type) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  return reply;
}

ScriptedReply ScriptedReply::redirect(int status, std::string location) {
  ScriptedReply reply;
  reply.status = status;
  reply.content_type.clear();
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

ScriptedReply ScriptedReply::closed() {
  ScriptedReply reply;
  reply.close_connection = true;
  return reply;
}

ScriptedReply ScriptedReply::silent_for(std::chrono::milliseconds delay) {
  ScriptedReply reply;
  reply.delay = delay;
  reply.close_connection = true;
  return reply;
}

ScriptedReply ScriptedReply::endless_body(std::string content_type) {
  ScriptedReply reply;
  reply.endless = true;
  reply.body = "{\"version\":\"" + std::string(64 * 1024, 'x');
  reply.content_type = std::move(content_type);
  return reply;
}

ScriptedReply ScriptedReply::only(int count) const {
  ScriptedReply reply = *this;
  reply.times = count;
  return reply;
}

// Runs each connection on a thread of its own and keeps track of it while it lives.
class ConnectionQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    reap_finished();
    auto connection = std::make_shared<Connection>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    connections_.push_back(connection);
    threads_.push_back({std::thread([this, job = std::move(job), connection, done] {
                          current_connection = connection.get();
                          job();
                          current_connection = nullptr;
                          {
                            std::lock_guard inner(mutex_);
                            if (connection->socket >= 0) ::close(connection->socket);
                            connection->socket = -1;
                            std::erase(connections_, connection);
                          }
                          *done = true;
                        }),
                        done});
  }

  void shutdown() override {
    std::list<Worker> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(threads_);
    }
    for (auto& worker : workers) worker.thread.join();
  }

  // Called on the connection's own thread while its handshake begins.
  void note_handshake(SSL* ssl, std::atomic<int>& count) {
    Connection* connection = current_connection;
    if (!connection || connection->counted) return;
    std::lock_guard lock(mutex_);
    connection->counted = true;
    connection->socket = ::dup(SSL_get_fd(ssl));
    ++count;
  }

  // Waits until every connection thread has ended, and joins them all.
  void wait_until_idle() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        reap_finished();
        if (threads_.empty()) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void drop_all() {
    std::lock_guard lock(mutex_);
    for (const auto& connection : connections_) {
      if (connection->socket >= 0) ::shutdown(connection->socket, SHUT_RDWR);
    }
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void reap_finished() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (*it->done) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mutex_;
  std::list<Worker> threads_;
  std::vector<std::shared_ptr<Connection>> connections_;
};

// httplib deletes the queue it is given when it stops listening; the connections must stay
// reachable past that (the server drops them after stopping), so httplib gets this handle.
class QueueHandle : public httplib::TaskQueue {
 public:
  explicit QueueHandle(ConnectionQueue& queue) : queue_(queue) {}
  void enqueue(std::function<void()> job) override { queue_.enqueue(std::move(job)); }
  void shutdown() override { queue_.shutdown(); }

 private:
  ConnectionQueue& queue_;
};

struct StandinServer::Internals {
  // Declared first so that it outlives the httplib server and every connection thread.
  std::unique_ptr<ConnectionQueue> queue = std::make_unique<ConnectionQueue>();
  std::unique_ptr<httplib::SSLServer> http;
  std::thread listener;
  std::mutex stop_mutex;
  std::condition_variable stop_changed;
  bool stopping = false;
};

StandinServer::StandinServer() : internals_(std::make_unique<Internals>()) {}

Expected<std::unique_ptr<StandinServer>> StandinServer::start(Options options) {
  std::unique_ptr<StandinServer> server(new StandinServer());
  if (options.authority) {
    server->authority_ = std::make_shared<StandinAuthority>(std::move(*options.authority));
  } else {
    auto authority = StandinAuthority::create("Vexo Stand-in CA");
    if (!authority) return failure(authority.error());
    server->authority_ = std::make_shared<StandinAuthority>(std::move(*authority));
  }

  StandinServer* self = server.get();
  auto& internals = *server->internals_;
  internals.http = std::make_unique<httplib::SSLServer>([self](SSL_CTX& context) {
    // Each connection gets the certificate served at the moment of its handshake.
    SSL_CTX_set_cert_cb(
        &context,
        [](SSL* ssl, void* user) -> int {
          auto* server = static_cast<StandinServer*>(user);
          std::shared_ptr<StandinAuthority> authority;
          {
            std::lock_guard lock(server->mutex_);
            authority = server->authority_;
          }
          return SSL_use_certificate(ssl, authority->leaf()) == 1 &&
                         SSL_use_PrivateKey(ssl, authority->leaf_key()) == 1
                     ? 1
                     : 0;
        },
        self);
    // No session resumption: a new connection always shows the certificate served now, the way
    // a reinstalled server would never resume a session of the old one.
    SSL_CTX_set_num_tickets(&context, 0);
    SSL_CTX_set_options(&context, SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(&context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_app_data(&context, self);
    SSL_CTX_set_info_callback(&context, [](const SSL* ssl, int where, int) {
      if (!(where & SSL_CB_HANDSHAKE_START)) return;
      auto* server = static_cast<StandinServer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
      server->internals_->queue->note_handshake(const_cast<SSL*>(ssl), server->tls_connections_);
    });
    return true;
  });
  if (!internals.http->is_valid()) return failure("could not set up the stand-in's TLS");

  internals.http->new_task_queue = [self] { return new QueueHandle(*self->internals_->queue); };
  // A kept-alive connection stays open as long as a client wants it, as the real server's do.
  internals.http->set_keep_alive_max_count(1000000);
  internals.http->set_keep_alive_timeout(300);
  // Headers and body go out in separate writes; without this each answer waits for a delayed ACK.
  internals.http->set_tcp_nodelay(true);

  auto handler = [self](const httplib::Request& request, httplib::Response& response) {
    LoggedRequest logged;
    logged.method = request.method;
    logged.target = request.target;
    for (const auto& [name, value] : request.headers) {
      if (!is_added_by_httplib(name)) logged.headers.emplace_back(name, value);
    }
    logged.body = request.body;
    ScriptedReply reply = self->answer(logged);

    if (reply.delay.count() > 0) {
      std::unique_lock lock(self->internals_->stop_mutex);
      self->internals_->stop_changed.wait_for(lock, reply.delay,
                                              [self] { return self->internals_->stopping; });
      if (self->internals_->stopping) reply.close_connection = true;
    }
    if (reply.close_connection) {
      ::shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
      response.status = 500;
      return;
    }
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    if (reply.endless) {
      // httplib stops calling once a write fails: the client closed, or the server dropped it.
      response.set_chunked_content_provider(
          reply.content_type, [self, chunk = reply.body](std::size_t, httplib::DataSink& sink) {
            {
              std::lock_guard lock(self->internals_->stop_mutex);
              if (self->internals_->stopping) return false;
            }
            // Not under the lock: a write that blocks ends when the server drops the connection.
            return sink.write(chunk.data(), chunk.size());
          });
    } else if (!reply.body.empty() || !reply.content_type.empty()) {
      response.set_content(reply.body, reply.content_type);
    }
  };
  internals.http->Options(".*", handler);
  internals.http->Get(".*", handler);
  internals.http->Post(".*", handler);
  internals.http->Put(".*", handler);
  internals.http->Patch(".*", handler);
  internals.http->Delete(".*", handler);

  if (options.port == 0) {
    int port = internals.http->bind_to_any_port("127.0.0.1");
    if (port <= 0) return failure("could not listen on 127.0.0.1");
    server->port_ = static_cast<std::uint16_t>(port);
  } else {
    if (!internals.http->bind_to_port("127.0.0.1", options.port)) {
      return failure("could not listen on 127.0.0.1 port " + std::to_string(options.port));
    }
    server->port_ = options.port;
  }
  internals.listener = std::thread([self] { self->internals_->http->listen_after_bind(); });
  // The queue exists once the listener runs; connections wait in the backlog until then.
  while (!internals.http->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // cpp-httplib's request parser fills function-local static tables (the known methods, for one)
  // the first time it runs, and the connection threads that come later only read them. The
  // library is built without race detection, so the detector cannot see those threads wait for
  // the fill and reports their reads as races. One request served alone, its thread joined
  // before any other connection is accepted, puts the fill before every later connection.
  {
    httplib::SSLClient client("127.0.0.1", server->port_);
    client.enable_server_certificate_verification(false);
    client.set_keep_alive(false);
    if (!client.Get("/standin/first-request")) return failure("the stand-in did not answer its own first request");
  }
  internals.queue->wait_until_idle();
  server->clear_log();
  server->reset_tls_connections();
  return server;
}

StandinServer::~StandinServer() {
  {
    std::lock_guard lock(internals_->stop_mutex);
    internals_->stopping = true;
  }
  internals_->stop_changed.notify_all();
  if (internals_->http) internals_->http->stop();
  drop_connections();
  if (internals_->listener.joinable()) internals_->listener.join();
}

std::string StandinServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

std::string StandinServer::ca_pem() const {
  std::lock_guard lock(mutex_);
  return authority_->ca_pem();
}

std::string StandinServer::ca_fingerprint() const {
  std::lock_guard lock(mutex_);
  return authority_->fingerprint();
}

std::string StandinServer::ca_key_pem() const {
  std::lock_guard lock(mutex_);
  return authority_->ca_key_pem();
}

Status StandinServer::switch_to_new_ca() {
  auto authority = StandinAuthority::create("Vexo Stand-in CA (reinstalled)");
  if (!authority) return failure(authority.error());
  {
    std::lock_guard lock(mutex_);
    authority_ = std::make_shared<StandinAuthority>(std::move(*authority));
  }
  drop_connections();
  return {};
}

void StandinServer::drop_connections() { internals_->queue->drop_all(); }

void StandinServer::route(std::string method, std::string pattern, RouteHandler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back({std::move(method), split_path(pattern), std::move(handler)});
}

void StandinServer::script(std::string method, std::string path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  scripts_[{std::move(method), std::move(path)}] = std::move(reply);
}

void StandinServer::clear_script(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  scripts_.erase({method, path});
}

void StandinServer::clear_scripts() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
}

std::vector<LoggedRequest> StandinServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<LoggedRequest> StandinServer::requests_to(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<LoggedRequest> matching;
  for (const auto& request : log_) {
    if (request.path() == path) matching.push_back(request);
  }
  return matching;
}

void StandinServer::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

std::vector<LoggedRequest> StandinServer::take_log() {
  std::lock_guard lock(mutex_);
  return std::exchange(log_, {});
}

ScriptedReply StandinServer::answer(const LoggedRequest& request) {
  std::string path = request.path();
  RouteHandler handler;
  std::vector<std::string> parameters;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(request);
    if (auto script = scripts_.find({request.method, path}); script != scripts_.end()) {
      ScriptedReply reply = script->second;
      if (script->second.times > 0 && --script->second.times == 0) scripts_.erase(script);
      return reply;
    }
    auto segments = split_path(path);
    for (const auto& route : routes_) {
      if (route.method != request.method || route.segments.size() != segments.size()) continue;
      std::vector<std::string> values;
      bool matches = true;
      for (std::size_t i = 0; i < segments.size() && matches; ++i) {
        const auto& expected = route.segments[i];
        if (expected.size() > 2 && expected.front() == '{' && expected.back() == '}') {
          matches = !segments[i].empty();
          values.push_back(segments[i]);
        } else {
          matches = expected == segments[i];
        }
      }
      if (matches) {
        handler = route.handler;
        parameters = std::move(values);
        break;
      }
    }
  }
  if (!handler) {
    return ScriptedReply::json(404, R"({"error":"not_found","reason":"no such route"})");
  }
  std::optional<std::string> token;
  if (auto authorization = request.header("Authorization");
      authorization && authorization->starts_with("Bearer ")) {
    token = authorization->substr(7);
  }
  return handler(StandinRequest{request, std::move(parameters), std::move(token)});
}

}  // namespace vexo::testing
