#include "client/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "api/server_connection.h"
#include "health/health.h"
#include "support/pinned_standin.h"
#include "support/standin_server.h"
#include "support/standin_world.h"

namespace vexo {
namespace {

using testing::ScriptedReply;
using testing::StandinServer;
using testing::StandinWorld;

// Adds only the `get` helper to the fixture, whose `server` and `pinned` client every test here
// uses.
class HttpClientTest : public testing::PinnedStandinTest {
 protected:
  HttpRequest get(std::string_view path) const {
    // The path is appended to the base URL as it stands, so it must begin with '/'; no headers and
    // no body, so `send` adds no blank Content-Type.
    return HttpRequest{HttpMethod::get, server->base_url() + std::string(path), {}, std::nullopt};
  }
};

TEST_F(HttpClientTest, EveryRequestCarriesTheTwoCommonHeadersAndNoOthersOfOurs) {
  auto response = pinned->send(get("/api/health"));
  ASSERT_TRUE(response) << error_chain_text(response.error());
  EXPECT_EQ(response->status, 200);
  auto logged = server->requests_to("/api/health");
  ASSERT_EQ(logged.size(), 1u);
  // The value is `client_version_text` without its trailing newline, so this literal must follow
  // any change to that text.
  EXPECT_EQ(logged[0].header("X-Vexo-Client"), "0.18.2");
  EXPECT_EQ(logged[0].header("Accept"), "application/json");
  EXPECT_FALSE(logged[0].header("Authorization"));
  // A GET sends no body, so `send` adds no "Content-Type:" line, and nothing by that name reaches
  // the server.
  EXPECT_FALSE(logged[0].header("Content-Type"));
}

TEST_F(HttpClientTest, BodiesAndMethodsGoOutAsGiven) {
  struct Case {
    HttpMethod method;
    std::optional<std::string> body;
    std::string expected_method;
    std::string expected_body;
  };
  // The bodyless POST must arrive with an empty body; the bodyless DELETE goes out as HTTPGET with
  // a custom method, so it carries no body at all.
  for (const auto& c : std::vector<Case>{{HttpMethod::post, R"({"a":1})", "POST", R"({"a":1})"},
                                         {HttpMethod::post, std::nullopt, "POST", ""},
                                         {HttpMethod::patch, R"({"b":2})", "PATCH", R"({"b":2})"},
                                         {HttpMethod::put, "null", "PUT", "null"},
                                         {HttpMethod::delete_, std::nullopt, "DELETE", ""}}) {
    // Clearing per case keeps exactly the one request of this case in the log.
    server->clear_log();
    HttpRequest request{c.method, server->base_url() + "/api/echo", {}, c.body};
    // Only cases with a body name a Content-Type; for the bodyless POST, `send` appends an empty
    // "Content-Type:" so curl's form label is dropped, hence nullopt below.
    if (c.body) request.headers.push_back({"Content-Type", "application/json", false});
    auto response = pinned->send(request);
    ASSERT_TRUE(response) << error_chain_text(response.error());
    auto logged = server->requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, c.expected_method);
    EXPECT_EQ(logged[0].body, c.expected_body);
    // curl's form default must never label a body.
    EXPECT_EQ(logged[0].header("Content-Type"),
              c.body ? std::optional<std::string>("application/json") : std::nullopt);
  }
}

TEST_F(HttpClientTest, AHeaderValueWithALineBreakIsRefusedBeforeAnythingIsSent) {
  HttpRequest request = get("/api/health");
  // The line break is caught by `has_line_break` before a handle is taken, so nothing is sent.
  request.headers.push_back({"Authorization", "Bearer abc\r\nX-Injected: 1", true});
  auto response = pinned->send(request);
  ASSERT_FALSE(response);
  EXPECT_TRUE(server->requests().empty());
  // The refusal names the header but never its value, so the token text must not appear.
  EXPECT_EQ(error_chain_text(response.error()).find("abc"), std::string::npos);
}

TEST_F(HttpClientTest, SensitiveHeadersAreRedactedInDescriptions) {
  HttpRequest request = get("/api/session");
  request.headers.push_back({"Authorization", "Bearer secret-token", true});
  std::string description = describe_request(request);
  EXPECT_EQ(description.find("secret-token"), std::string::npos);
  EXPECT_NE(description.find("Authorization: <redacted>"), std::string::npos);
}

TEST_F(HttpClientTest, RedirectsAreReturnedNotFollowed) {
  // Redirects are never followed, so the 302 itself must come back as the response.
  server->script("GET", "/api/health", ScriptedReply::redirect(302, "/api/elsewhere"));
  auto response = pinned->send(get("/api/health"));
  ASSERT_TRUE(response) << error_chain_text(response.error());
  EXPECT_EQ(response->status, 302);
  // The lower-case name checks that `header` matches regardless of ASCII case.
  EXPECT_EQ(response->header("location"), "/api/elsewhere");
  EXPECT_TRUE(server->requests_to("/api/elsewhere").empty());
}

TEST_F(HttpClientTest, PinnedClientAcceptsOnlyItsOwnCaAndTheAddress127001) {
  // The pin of another installation: its CA did not sign what this server serves.
  auto other = StandinServer::start();
  ASSERT_TRUE(other);
  // This client's store holds only the other server's CA, so verifying this server's chain fails.
  auto foreign = pinned_client((*other)->ca_pem());
  ASSERT_TRUE(foreign);
  auto refused = (*foreign)->send(get("/api/health"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(names_tls_failure(error_chain_text(refused.error())))
      << error_chain_text(refused.error());

  // The certificate names 127.0.0.1 and nothing else.
  auto by_name = pinned->send(HttpRequest{
      HttpMethod::get, "https://localhost:" + std::to_string(server->port()) + "/api/health", {}, {}});
  // Peer and host checks are both on for pinned trust, so the name mismatch fails the handshake.
  ASSERT_FALSE(by_name);
  EXPECT_TRUE(names_tls_failure(error_chain_text(by_name.error())));
  // Neither refused attempt got past TLS, so the server logged no request.
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(HttpClientTest, SystemRootsDoNotTrustTheServersOwnCaButFirstContactAcceptsAnything) {
  auto system = build_http_client().build();
  ASSERT_TRUE(system);
  auto refused = (*system)->send(get("/api/health"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(names_tls_failure(error_chain_text(refused.error())));

  // Accepting any certificate turns off both peer and host checks, so even "localhost" passes.
  auto first_contact = build_http_client().accept_any_certificate().build();
  ASSERT_TRUE(first_contact);
  auto accepted = (*first_contact)->send(HttpRequest{
      HttpMethod::get, "https://localhost:" + std::to_string(server->port()) + "/api/health", {}, {}});
  ASSERT_TRUE(accepted) << error_chain_text(accepted.error());
  EXPECT_EQ(accepted->status, 200);
}

TEST(PinnedClient, NeedsACertificateBlockThatDecodes) {
  auto authority = testing::StandinAuthority::create("Test CA");
  ASSERT_TRUE(authority);
  // Empty text, plain words and a key block all leave no CERTIFICATE block, so each gives the same
  // message.
  EXPECT_EQ(pinned_client("").error(), "no certificate in the pinned PEM");
  EXPECT_EQ(pinned_client("just words").error(), "no certificate in the pinned PEM");
  EXPECT_EQ(pinned_client(authority->ca_key_pem()).error(), "no certificate in the pinned PEM");
  // Not base64, so the PEM reader fails with a reason other than a missing start line, which
  // `pinned_client` reports as invalid PEM.
  EXPECT_FALSE(pinned_client("-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n"));
  // A block that is base64 but no certificate is rejected when the client is built.
  EXPECT_FALSE(pinned_client("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"));
  // Text around the blocks and other kinds of blocks are skipped.
  EXPECT_TRUE(pinned_client("intro\n" + authority->ca_key_pem() + authority->ca_pem() + "outro"));
}

TEST_F(HttpClientTest, CopiesOfAHandleReuseOneKeptAliveConnection) {
  // The copy shares the same `HttpClient` and so the same pool.
  std::shared_ptr<HttpClient> copy = pinned;
  for (int i = 0; i < 25; ++i) {
    auto response = (i % 2 ? copy : pinned)->send(get("/api/health"));
    ASSERT_TRUE(response) << error_chain_text(response.error());
  }
  // Each sequential GET takes the one idle handle back and may reuse its connection, so 25
  // requests share one handshake.
  EXPECT_EQ(server->tls_connections(), 1);
}

TEST_F(HttpClientTest, ConcurrentRequestsFromSeveralThreadsAllSucceed) {
  std::vector<std::thread> threads;
  std::atomic<int> succeeded{0};
  // 6 threads with 10 requests each make the 60 counted below; at most six handles are busy at
  // once, under the eight the pool keeps, so at most six connections open.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto response = pinned->send(get("/api/health"));
        if (response && response->status == 200) ++succeeded;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(succeeded.load(), 60);
  EXPECT_LE(server->tls_connections(), 6);
}

// Client-side sockets to `port` (the remote end) in one TCP state of /proc/net/tcp: "01"
// established, "08" CLOSE-WAIT (the server closed, this side has not yet).
int client_sockets(std::uint16_t port, std::string_view state) {
  // The first line is the column heading, skipped by the getline just below.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  char remote_port[8];
  // Ports appear as four upper-case hex digits after a colon; port 8443, for example, becomes
  // ":20FB".
  std::snprintf(remote_port, sizeof remote_port, ":%04X", port);
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, socket_state;
    fields >> slot >> local >> remote >> socket_state;
    // Only the remote column is matched, so the server's own sockets, whose port is on the local
    // side, are not counted.
    if (remote.ends_with(remote_port) && socket_state == state) ++count;
  }
  return count;
}

// Tries up to 200 times 25 ms apart, about five seconds, with one last check after the loop.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return condition();
}

TEST_F(HttpClientTest, ConnectionsTheServerClosedAreClosedByTheNextRequest) {
  // Three requests at once leave three kept-alive connections behind, on three handles.
  server->script("GET", "/api/slow",
                 ScriptedReply{.status = 200, .body = "{}", .delay = std::chrono::milliseconds(300)});
  std::vector<std::thread> threads;
  // The 300 ms delay keeps three handles busy at once, so each opens its own connection.
  for (int t = 0; t < 3; ++t) threads.emplace_back([&] { (void)pinned->send(get("/api/slow")); });
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(server->tls_connections(), 3);

  server->drop_connections();
  // All three must be half-closed before the next request, or the sweep below would prove nothing.
  ASSERT_TRUE(eventually([&] { return client_sockets(server->port(), "08") == 3; }))
      << client_sockets(server->port(), "08") << " in CLOSE-WAIT";
  // curl looks for dead connections at most once a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // One request on one handle sweeps the shared cache, closing the dead connections of the other
  // two handles as well.
  auto response = pinned->send(get("/api/health"));
  ASSERT_TRUE(response) << error_chain_text(response.error());
  EXPECT_EQ(client_sockets(server->port(), "08"), 0);
  // This GET's own connection is kept, so exactly one remains established.
  EXPECT_EQ(client_sockets(server->port(), "01"), 1) << "the new connection stays for the next request";
}

TEST_F(HttpClientTest, TheFirstContactClientKeepsNoConnection) {
  auto first_contact = build_http_client().accept_any_certificate().build();
  ASSERT_TRUE(first_contact);
  ASSERT_TRUE((*first_contact)->send(get("/api/health")));
  ASSERT_TRUE((*first_contact)->send(get("/api/trust/ca.crt")));
  // Under accept-any trust every connection is forbidden reuse, so two requests open two
  // connections.
  EXPECT_EQ(server->tls_connections(), 2);
  // Each connection is closed when its transfer ends, so none stays established.
  EXPECT_TRUE(eventually([&] { return client_sockets(server->port(), "01") == 0; }));
  server->drop_connections();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // With nothing kept, no socket can be left half-closed after the server drops its side.
  EXPECT_EQ(client_sockets(server->port(), "08"), 0);
}

TEST_F(HttpClientTest, ARefusedOrClosedConnectionIsAFailureWithoutTlsWords) {
  // The server closes without a reply: no status line, so the whole exchange is an HttpError.
  server->script("GET", "/api/closed", ScriptedReply::closed());
  auto closed = pinned->send(get("/api/closed"));
  ASSERT_FALSE(closed);
  EXPECT_FALSE(names_tls_failure(error_chain_text(closed.error())))
      << error_chain_text(closed.error());

  std::uint16_t port = server->port();
  // With the server gone nothing listens on the port, so the connection is refused outright.
  world.reset();
  server.reset();
  auto refused = pinned->send(HttpRequest{
      HttpMethod::get, "https://127.0.0.1:" + std::to_string(port) + "/api/health", {}, {}});
  ASSERT_FALSE(refused);
  std::string text = error_chain_text(refused.error());
  EXPECT_FALSE(names_tls_failure(text)) << text;
  // curl's error detail names the address it failed to reach.
  EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
}

TEST_F(HttpClientTest, ARequestThatChangesSomethingReachesTheServerAtMostOnce) {
  for (HttpMethod method : {HttpMethod::post, HttpMethod::patch, HttpMethod::put, HttpMethod::delete_}) {
    const std::string name(http_method_name(method));
    // A kept-alive connection first: curl resends on a new one when a reused connection closes
    // before the answer, and that resend is what must not happen.
    ASSERT_TRUE(pinned->send(get("/api/health")));
    server->clear_log();
    // Each changing method goes on a fresh connection, so the lost answer stays a failure instead
    // of a resend.
    server->script(name, "/api/once", ScriptedReply::closed().only(1));
    auto lost = pinned->send(HttpRequest{method, server->base_url() + "/api/once", {}, "{}"});
    ASSERT_FALSE(lost) << name << " got an answer: " << lost->status;
    // Exactly one arrival proves there was no resend.
    EXPECT_EQ(server->requests_to("/api/once").size(), 1u) << name;
    EXPECT_FALSE(names_tls_failure(error_chain_text(lost.error()))) << error_chain_text(lost.error());
  }

  // GET keeps its kept-alive connection around the others, which get connections of their own.
  server->reset_tls_connections();
  ASSERT_TRUE(pinned->send(get("/api/health")));
  ASSERT_TRUE(pinned->send(HttpRequest{HttpMethod::post, server->base_url() + "/api/echo", {}, "{}"}));
  ASSERT_TRUE(pinned->send(get("/api/health")));
  ASSERT_TRUE(pinned->send(get("/api/health")));
  // The POST opens and drops a connection of its own, while GETs keep theirs, so at most two
  // handshakes.
  EXPECT_LE(server->tls_connections(), 2);
}

TEST_F(HttpClientTest, AReplyBodyPastTheLimitStopsTheRequestAndSaysSo) {
  // A limit of the test's own: the program's is large enough that sending past it would take a
  // busy machine longer than the time limit of a request.
  constexpr std::size_t limit = 1024 * 1024;
  auto small = build_http_client().accept_any_certificate().max_reply_bytes(limit).build();
  ASSERT_TRUE(small);
  struct Case {
    std::string label;
    ScriptedReply reply;
  };
  const Case cases[] = {
      {"endless chunked 200", ScriptedReply::endless_body()},
      {"endless chunked 500", [] {
         auto reply = ScriptedReply::endless_body("text/plain");
         reply.status = 500;
         return reply;
       }()},
      {"declared length one past the limit", ScriptedReply::json(200, std::string(limit + 1, ' '))},
  };
  for (const auto& test : cases) {
    server->script("GET", "/api/big", test.reply);
    auto response = (*small)->send(get("/api/big"));
    // Should the request succeed after all, the message shows how much of the body was read.
    ASSERT_FALSE(response) << test.label << ": " << response->body.size() << " bytes read";
    std::string text = error_chain_text(response.error());
    EXPECT_TRUE(response.error().reply_too_large) << test.label;
    EXPECT_NE(text.find("the reply is larger than 1 MiB, the most this program reads"), std::string::npos)
        << test.label << ": " << text;
    EXPECT_FALSE(names_tls_failure(text)) << text;
  }

  // `on_body` fails only when a chunk exceeds the room left, so a body of exactly 1,048,576 bytes
  // fits.
  server->script("GET", "/api/big", ScriptedReply::json(200, std::string(limit, ' ')));
  auto at_limit = (*small)->send(get("/api/big"));
  ASSERT_TRUE(at_limit) << error_chain_text(at_limit.error());
  EXPECT_EQ(at_limit->body.size(), limit);

  // Through the request runner it is an error of its own, not a server out of reach.
  server->script("GET", "/api/session", ScriptedReply::endless_body());
  // The size failure must reach the caller under its own error name.
  auto session = fetch_session(ServerConnection{server->base_url(), std::nullopt, *small});
  ASSERT_FALSE(session);
  EXPECT_TRUE(api_error_text(session.error()).starts_with("reply_too_large: ")) << api_error_text(session.error());

  // The lamp tells why: a health reply without end is a server not answering, and says so.
  server->script("GET", "/api/health", ScriptedReply::endless_body());
  // An endless health reply must show as a grey lamp for an unreachable server, with the size in
  // the detail.
  HealthState health = build_health(probe_health(*small, server->base_url()), std::nullopt, std::nullopt, 1);
  EXPECT_EQ(health.lamp, Lamp::grey);
  EXPECT_EQ(health.reason, HealthReason::unreachable);
  ASSERT_TRUE(health.detail);
  EXPECT_NE(health.detail->find("larger than 1 MiB"), std::string::npos) << *health.detail;
}

TEST_F(HttpClientTest, AConnectionResetDuringTheHandshakeIsUnreachableNotTls) {
  // A listener that takes the connection, reads the greeting and resets: what a server going down
  // does to connections it had just accepted.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::thread resetter([listener] {
    int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) return;
    char greeting[64];
    (void)::recv(connection, greeting, sizeof greeting, 0);
    // Lingering on with zero time makes close send a reset instead of an orderly close.
    linger abort{1, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(connection);
  });

  std::string base = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // The reset cuts the handshake with a receive or send failure, which `send` reports as a lost
  // connection rather than a TLS error.
  auto outcome = probe_health(pinned, base);
  resetter.join();
  ::close(listener);
  const auto* unreachable = std::get_if<ProbeUnreachable>(&outcome);
  ASSERT_NE(unreachable, nullptr);
  // The unreachable text carries the socket's own detail of the reset.
  EXPECT_NE(unreachable->text.find("reset"), std::string::npos) << unreachable->text;
}

}  // namespace
}  // namespace vexo
