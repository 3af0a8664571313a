// The SDK's HTTPS client: one session on libcurl with a shared connection pool, per-request timings, TLS
// always verified (system trust store plus CA files the host adds), a resolve hook for HTTP DNS and gzip.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/clock.h"
#include "foundation/error.h"
#include "foundation/executor.h"

namespace vanyx {

// Transport failures carry the codes apps know from the platform's URL loading system.
inline constexpr std::string_view kVanyxHttpErrorDomain = "NSURLErrorDomain";
enum VanyxHttpErrorCode : int64_t {
  VanyxHttpErrorUnknown = -1,
  VanyxHttpErrorCancelled = -999,
  VanyxHttpErrorBadURL = -1000,
  VanyxHttpErrorTimedOut = -1001,
  VanyxHttpErrorCannotFindHost = -1003,
  VanyxHttpErrorCannotConnectToHost = -1004,
  VanyxHttpErrorNetworkConnectionLost = -1005,
  VanyxHttpErrorBadServerResponse = -1011,
  VanyxHttpErrorCannotDecodeContentData = -1016,
  VanyxHttpErrorDataLengthExceedsMaximum = -1103,
  VanyxHttpErrorSecureConnectionFailed = -1200,
  VanyxHttpErrorServerCertificateUntrusted = -1202,
};
// User-info key of a VanyxHttpErrorBadServerResponse error: the HTTP status.
inline constexpr std::string_view kVanyxHttpStatusCodeKey = "statusCode";

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", "PUT", ...
  std::string url;             // https only
  HttpHeaders headers;
  std::string body;
  // Whole-request limit, run on the SDK's timer service (a manual clock drives it in tests). Zero: none.
  Duration timeout = std::chrono::seconds(30);
  // A status outside 200..299 becomes a VanyxHttpErrorBadServerResponse error (the response is still filled).
  bool failOnErrorStatus = false;
  // Send only `headers` (plus Host and Content-Length), none of libcurl's defaults, and no Accept-Encoding.
  // Signed upload URLs need this.
  bool exactHeaders = false;
  // Most body bytes this request accepts (zero: the session's own ceiling, which also caps a larger value).
  // An answer that announces more, or whose body passes the limit, fails with
  // VanyxHttpErrorDataLengthExceedsMaximum as soon as that is known.
  size_t maxResponseBytes = 0;
};

// Where the time of one request went, each measured from its start.
struct HttpTimings {
  Duration nameLookup{};
  Duration connect{};       // TCP connected
  Duration tlsHandshake{};  // TLS established
  Duration firstByte{};     // first response byte
  Duration total{};
  bool reusedConnection = false;  // no new connection was opened
  std::string remoteAddress;      // the peer's address, e.g. "127.0.0.1"
  uint16_t remotePort = 0;
  int64_t bytesSent = 0;
  int64_t bytesReceived = 0;
};

struct HttpResponse {
  int status = 0;       // 0 when no answer arrived
  HttpHeaders headers;  // of the final answer, names as sent
  std::string body;     // inflated when the server compressed it
  HttpTimings timings;

  // The first header of that name (case-insensitive), or none.
  std::optional<std::string> header(std::string_view name) const;
};

// The outcome of one request: the response as far as it came, and an error on failure.
struct HttpResult {
  HttpResponse response;
  std::optional<VanyxError> error;
  bool ok() const { return !error.has_value(); }
};

using HttpCompletion = std::function<void(HttpResult)>;

// One request in flight. Its completion runs exactly once.
class HttpTask {
 public:
  virtual ~HttpTask() = default;
  // Ends the request with a VanyxHttpErrorCancelled error unless it already ended.
  virtual void cancel() = 0;
  virtual uint64_t identifier() const = 0;
};

class HttpSession {
 public:
  // Answers the address to connect to for `host` (e.g. from HTTP DNS), or none for normal resolution. The
  // certificate is still checked against `host`. Called on the session's thread; must not block long.
  using Resolver = std::function<std::optional<std::string>(const std::string& host, uint16_t port)>;

  // The process-wide session whose pool every SDK request shares.
  static std::shared_ptr<HttpSession> shared();

  HttpSession();
  // Cancels what is still in flight (each completion gets VanyxHttpErrorCancelled) and stops the thread.
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Trusts the CA certificates of a PEM file in addition to the system store, for connections opened from
  // now on. Fails when the file holds no certificate.
  std::optional<VanyxError> addTrustedCertificateFile(const std::string& pemPath);
  // Replaces the resolve hook (null: normal resolution only).
  void setResolver(Resolver resolver);
  // A fixed address for `host` (like a hosts-file entry), used when the resolve hook answers none. An empty
  // address removes the entry.
  void setHostAddress(const std::string& host, const std::string& address);

  // Starts a request on the session's thread. The completion runs on `deliverOn`; null means the serial
  // queue the caller is on, or the main queue when the caller is on none.
  std::shared_ptr<HttpTask> send(HttpRequest request, HttpCompletion completion,
                                 std::shared_ptr<Executor> deliverOn = nullptr);
  // PUT of `body` with exactly `headers`; a status outside 200..299 is a failure.
  std::shared_ptr<HttpTask> upload(std::string url, std::string body, HttpHeaders headers,
                                   HttpCompletion completion, std::shared_ptr<Executor> deliverOn = nullptr);

  // Number of requests in flight (for tests); a request counts until its answer is queued for its completion.
  size_t activeCount() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vanyx
