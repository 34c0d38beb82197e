#include "client/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

namespace vexo {

namespace {

// More idle handles than this are closed rather than kept: beyond a few concurrent commands there
// is nothing to gain from more kept-alive connections to one local server.
constexpr std::size_t max_idle_handles = 8;

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string openssl_error_text(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  std::array<char, 256> buffer{};
  ERR_error_string_n(code, buffer.data(), buffer.size());
  return buffer.data();
}

bool equal_ignoring_case(std::string_view left, std::string_view right) {
  return std::ranges::equal(left, right, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

struct Transfer {
  HttpResponse response;
  std::size_t limit = max_reply_body_bytes;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (length > transfer->limit - transfer->response.body.size()) {
    // A short count makes curl stop reading at once.
    transfer->too_large = true;
    return 0;
  }
  transfer->response.body.append(data, length);
  return length;
}

std::string size_text(std::size_t bytes) {
  return bytes % (1024 * 1024) == 0 ? std::to_string(bytes / (1024 * 1024)) + " MiB"
                                    : std::to_string(bytes) + " bytes";
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: whatever came before it belonged to an interim answer.
    transfer->response.headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    transfer->response.headers.push_back(
        {std::string(line.substr(0, colon)), std::string(value), false});
  }
  return size * count;
}

bool has_line_break(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

std::string client_version() {
  std::string_view text = client_version_text;
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

std::string_view http_method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::get: return "GET";
    case HttpMethod::post: return "POST";
    case HttpMethod::put: return "PUT";
    case HttpMethod::patch: return "PATCH";
    case HttpMethod::delete_: return "DELETE";
  }
  return "GET";
}

std::string describe_request(const HttpRequest& request) {
  std::string text = std::string(http_method_name(request.method)) + " " + request.url;
  for (const auto& header : request.headers) {
    text += "\n" + header.name + ": " + (header.sensitive ? "<redacted>" : header.value);
  }
  return text;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& entry : headers) {
    if (equal_ignoring_case(entry.name, name)) return entry.value;
  }
  return std::nullopt;
}

std::expected<std::string, HttpError> HttpResponse::read_body() const {
  if (body_error) return std::unexpected(*body_error);
  return body;
}

// Everything the handles of one client share: its trust, the TLS session and name caches, and the
// idle easy handles that keep their connections alive between requests.
struct HttpClient::Pool {
  HttpClientBuilder::Trust trust = HttpClientBuilder::Trust::system_roots;
  std::size_t max_reply_bytes = max_reply_body_bytes;
  std::vector<X509*> roots;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::mutex idle_mutex;
  std::vector<CURL*> idle;

  ~Pool() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
    if (share) curl_share_cleanup(share);
    for (X509* root : roots) X509_free(root);
  }

  CURL* take() {
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    CURL* handle = curl_easy_init();
    if (handle) curl_easy_setopt(handle, CURLOPT_SHARE, share);
    return handle;
  }

  void give_back(CURL* handle) {
    {
      std::lock_guard lock(idle_mutex);
      if (idle.size() < max_idle_handles) {
        idle.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }

  static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock_share(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
  }

  // Runs before every new TLS connection: the store that verifies the server holds the pinned
  // roots and nothing else, whatever curl or OpenSSL would load by default.
  static CURLcode install_roots(CURL*, void* ssl_context, void* user) {
    const auto* pool = static_cast<const Pool*>(user);
    X509_STORE* store = X509_STORE_new();
    if (!store) return CURLE_OUT_OF_MEMORY;
    for (X509* root : pool->roots) {
      if (X509_STORE_add_cert(store, root) != 1) {
        X509_STORE_free(store);
        return CURLE_SSL_CERTPROBLEM;
      }
    }
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_context), store);
    return CURLE_OK;
  }
};

HttpClientBuilder build_http_client() { return HttpClientBuilder(); }

HttpClientBuilder& HttpClientBuilder::only_roots(std::vector<std::string> der_certificates) {
  trust_ = Trust::only_roots;
  roots_ = std::move(der_certificates);
  return *this;
}

HttpClientBuilder& HttpClientBuilder::max_reply_bytes(std::size_t bytes) {
  max_reply_bytes_ = bytes;
  return *this;
}

HttpClientBuilder& HttpClientBuilder::accept_any_certificate() {
  trust_ = Trust::none;
  roots_.clear();
  return *this;
}

std::expected<std::shared_ptr<HttpClient>, HttpError> HttpClientBuilder::build() const {
  ensure_curl_initialised();
  auto pool = std::make_unique<HttpClient::Pool>();
  pool->trust = trust_;
  pool->max_reply_bytes = max_reply_bytes_;
  for (const auto& der : roots_) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
    if (!certificate) {
      return std::unexpected(
          HttpError{{"invalid root certificate", openssl_error_text("not an X.509 certificate")}});
    }
    // The same X509 objects go into the store of every new connection, on whichever thread opens
    // it. OpenSSL fills a certificate's cached extensions (key ids, flags, digest) the first time
    // a verification looks at it, writing under the certificate's lock while other handshakes
    // read the same fields without it. Filling the cache here, before any thread sees the roots,
    // leaves nothing for a handshake to write. The answer does not matter: a root whose
    // extensions do not read is marked so in the cache, and the handshake refuses it as before.
    (void)X509_check_purpose(certificate, -1, 0);
    ERR_clear_error();
    pool->roots.push_back(certificate);
  }
  pool->share = curl_share_init();
  if (!pool->share) return std::unexpected(HttpError{{"could not set up the connection pool"}});
  curl_share_setopt(pool->share, CURLSHOPT_LOCKFUNC, &HttpClient::Pool::lock_share);
  curl_share_setopt(pool->share, CURLSHOPT_UNLOCKFUNC, &HttpClient::Pool::unlock_share);
  curl_share_setopt(pool->share, CURLSHOPT_USERDATA, pool.get());
  curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  // One cache of connections for all the client's handles: curl sweeps a cache for connections
  // the server has closed whenever a transfer starts, so with one cache every request (the
  // watcher's probe every turn) also closes the sockets that other handles left behind; with a
  // cache per handle, an idle handle's closed connection would wait in CLOSE-WAIT until that very
  // handle ran again, which may be never.
  curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(pool)));
}

Expected<std::shared_ptr<HttpClient>> pinned_client(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return failure("could not read the pinned PEM");
  std::vector<std::string> certificates;
  std::string error;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) {
      unsigned long code = ERR_peek_last_error();
      // Running out of blocks is the normal end; anything else is a block that does not decode.
      if (ERR_GET_LIB(code) != ERR_LIB_PEM || ERR_GET_REASON(code) != PEM_R_NO_START_LINE) {
        error = "invalid PEM in the pinned CA: " + openssl_error_text("unreadable block");
      }
      ERR_clear_error();
      break;
    }
    if (std::string_view(name) == "CERTIFICATE") {
      certificates.emplace_back(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  if (!error.empty()) return failure(error);
  if (certificates.empty()) return failure("no certificate in the pinned PEM");
  auto client = build_http_client().only_roots(std::move(certificates)).build();
  if (!client) return failure(client.error().chain.front());
  return *client;
}

HttpClient::HttpClient(std::unique_ptr<Pool> pool) : pool_(std::move(pool)) {}
HttpClient::~HttpClient() = default;

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  const std::string top = "error sending request for url (" + request.url + ")";
  CurlSlist headers;
  bool has_content_type = false;
  bool ok = headers.append("X-Vexo-Client: " + client_version()) &&
            headers.append("Accept: application/json") &&
            // Without this curl waits a second for "100 Continue" before larger bodies.
            headers.append("Expect:");
  for (const auto& header : request.headers) {
    // A value with a line break would smuggle further headers into the request.
    if (has_line_break(header.name) || has_line_break(header.value)) {
      return std::unexpected(HttpError{{top, "invalid value for the header " + header.name}});
    }
    if (equal_ignoring_case(header.name, "Content-Type")) has_content_type = true;
    ok = ok && headers.append(header.name + ": " + header.value);
  }
  // curl would otherwise label every body, even an empty one, as a form.
  bool sends_body = request.method != HttpMethod::get &&
                    (request.method != HttpMethod::delete_ || request.body);
  if (sends_body && !has_content_type) ok = ok && headers.append("Content-Type:");
  if (!ok) return std::unexpected(HttpError{{top, "out of memory"}});

  CURL* handle = pool_->take();
  if (!handle) return std::unexpected(HttpError{{top, "could not create a transfer"}});
  curl_easy_reset(handle);

  Transfer transfer;
  transfer.limit = pool_->max_reply_bytes;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  static const std::string empty_body;
  const std::string& body = request.body ? *request.body : empty_body;

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request_time_limit_ms));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer.data());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
  // A declared length past the limit is refused before any of the body is read.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.limit));
  // When a kept-alive connection turns out closed before any byte of the answer, curl sends the
  // request again on a new one. A second pairing with the same invite, or a second snapshot, is
  // not the same as one, so every method but GET takes a connection that was never used before
  // and is not kept for another request: then a lost answer is a transport failure, not a resend.
  const bool may_reuse = request.method == HttpMethod::get;
  curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, may_reuse ? 0L : 1L);
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, may_reuse ? 0L : 1L);
  // The connections the client keeps (in the one cache its handles share): one per handle that
  // may rest in the pool, so that concurrent commands do not push each other's connections out.
  curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, static_cast<long>(max_idle_handles));

  switch (request.method) {
    case HttpMethod::get:
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::delete_:
      if (!request.body) {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
      }
      [[fallthrough]];
    case HttpMethod::post:
    case HttpMethod::put:
    case HttpMethod::patch:
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
      if (request.method != HttpMethod::post) {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, http_method_name(request.method).data());
      }
      break;
  }

  switch (pool_->trust) {
    case HttpClientBuilder::Trust::system_roots:
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
      break;
    case HttpClientBuilder::Trust::only_roots:
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
      curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &Pool::install_roots);
      curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, pool_.get());
      break;
    case HttpClientBuilder::Trust::none:
      // A connection whose certificate nobody checked is not kept for later: the first contact
      // ends with a pin, after which this client is idle for good and a kept connection would
      // linger half-closed once the server dropped it.
      curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
      curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
      break;
  }

  CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t elapsed_us = 0;
  curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &elapsed_us);
  // The handle must not point at this frame's buffer and list once it rests in the pool.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  pool_->give_back(handle);

  if (code == CURLE_OK) {
    transfer.response.status = static_cast<std::uint16_t>(status);
    return std::move(transfer.response);
  }

  std::vector<std::string> chain;
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(HttpError{
        {top, "the reply is larger than " + size_text(transfer.limit) + ", the most this program reads"},
        true});
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    // curl's own detail may speak of an "SSL connection timeout" when the server never answered
    // the handshake; a silent server is unreachable, not a TLS problem, so the detail is ours.
    chain = {curl_easy_strerror(code),
             "no complete answer after " + std::to_string(elapsed_us / 1000) + " ms"};
  } else if (const std::string_view detail(error_buffer.data());
             code == CURLE_SSL_CONNECT_ERROR &&
             (detail.starts_with("Recv failure:") || detail.starts_with("Send failure:"))) {
    // The socket broke off before the handshake could finish (a server going down resets its
    // connections): that is a lost connection, not a certificate or TLS problem.
    chain = {"connection lost", error_buffer.data()};
  } else {
    if (is_tls_failure(code)) chain.push_back("TLS handshake failed");
    chain.push_back(curl_easy_strerror(code));
    if (error_buffer[0] != '\0') chain.push_back(error_buffer.data());
  }

  if (status > 0) {
    // The status line came; only the body fell short.
    chain.insert(chain.begin(), "error reading response body");
    transfer.response.status = static_cast<std::uint16_t>(status);
    transfer.response.body_error = HttpError{std::move(chain)};
    return std::move(transfer.response);
  }
  chain.insert(chain.begin(), top);
  return std::unexpected(HttpError{std::move(chain)});
}

}  // namespace vexo
