/*
 * Runs HTTPS requests on one thread per session through a libcurl multi handle. send() wraps a
 * request in a Transfer and posts it to the inbox; run() starts it and drives libcurl, and
 * finish() turns the outcome into a result queued on the caller's executor. Cancels and time-outs
 * come through the same inbox into abort(), which looks the request up by id, so the first ending
 * wins. The table of transfers belongs to the session's thread, while the mutex guards what other
 * threads set.
 */
#include "platform/http/http_session.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/process_exit.h"
#include "foundation/thread_crypto_state.h"

namespace vanyx {

namespace {
// Answers beyond this size are refused rather than held in memory.
constexpr size_t kMaxResponseBytes = size_t{64} << 20;

// A request may lower the cap but not raise it: 0 gives 64 MiB, 1024 gives 1024, and 100 MiB is
// cut to 64 MiB. Both the announced length and the bytes received are held to this.
size_t responseLimit(const HttpRequest& request) {
  return request.maxResponseBytes == 0 ? kMaxResponseBytes : std::min(request.maxResponseBytes, kMaxResponseBytes);
}

// Done once for the process, before the first multi handle is made, since older libcurl builds do
// not allow concurrent global initialisation.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower() is undefined for negative values, which a plain char above 127 can be, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Used on request headers, where a line break would end the line and start another header.
bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

VanyxError httpError(int64_t code, std::string message, Value userInfo = nullptr) {
  return VanyxError(std::string(kVanyxHttpErrorDomain), code, std::move(message), std::move(userInfo));
}

// Folds libcurl's codes into the session's own; finish() keeps the original number under
// "curlCode". CURLE_WRITE_ERROR is not listed because a refused body leaves writeError, which
// finish() prefers.
int64_t errorCodeForCurl(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return VanyxHttpErrorBadURL;
    case CURLE_COULDNT_RESOLVE_HOST:
      return VanyxHttpErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return VanyxHttpErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
      return VanyxHttpErrorTimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return VanyxHttpErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      return VanyxHttpErrorSecureConnectionFailed;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return VanyxHttpErrorNetworkConnectionLost;
    case CURLE_BAD_CONTENT_ENCODING:
      return VanyxHttpErrorCannotDecodeContentData;
    case CURLE_FILESIZE_EXCEEDED:
      return VanyxHttpErrorDataLengthExceedsMaximum;
    default:
      return VanyxHttpErrorUnknown;
  }
}

// The URL without its query, for logs: the query carries session ids and signatures.
std::string redactedUrl(const std::string& url) { return url.substr(0, url.find('?')); }


}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The first match wins; when a name occurs more than once, the others are found in `headers`
    // only.
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

// In a named namespace rather than an anonymous one: the request record below is not file-local, and a
// field of an anonymous-namespace type would make it differ between translation units of one batch.
namespace http_internal {

// Owns a list passed to libcurl, which keeps the pointer and does not copy the lines, so it must
// outlive the transfer. Not copyable, or two owners would free the same list.
struct CurlSlist {
  curl_slist* list = nullptr;
  CurlSlist() = default;
  CurlSlist(const CurlSlist&) = delete;
  CurlSlist& operator=(const CurlSlist&) = delete;
  ~CurlSlist() { curl_slist_free_all(list); }
  void append(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

}  // namespace http_internal

using http_internal::CurlSlist;

// One request on the session's thread. Owned by Impl::transfers until it ends.
struct Transfer {
  uint64_t id = 0;
  CURL* easy = nullptr;
  // libcurl holds pointers into this record (the body, the lists, the error buffer and the record
  // itself), so it stays at one heap address and only its unique_ptr moves.
  HttpRequest request;
  HttpResponse response;
  HttpCompletion completion;
  std::shared_ptr<Executor> deliverOn;
  CurlSlist headers;
  CurlSlist resolve;
  size_t uploadOffset = 0;
  bool retriedOnFreshConnection = false;
  TimerHandle timer;
  std::optional<VanyxError> writeError;  // set when the write callback refused the answer
  char errorBuffer[CURL_ERROR_SIZE] = {};

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    // Runs before the members are destroyed, so the handle is gone before the lists and the buffer
    // it points to.
    if (easy) curl_easy_cleanup(easy);
  }
};

struct HttpSession::Impl : std::enable_shared_from_this<Impl> {
  CURLM* multi = nullptr;
  std::thread thread;
  std::thread::id threadId;

  mutable std::mutex mutex;  // guards inbox, stopping, resolver, extraCas
  std::deque<Task> inbox;
  bool stopping = false;
  // Written under `mutex` and waited for by the process exit step.
  bool finished = false;  // the thread has left run()
  std::condition_variable finishedCv;
  Resolver resolver;
  // Guarded by `mutex` as well: setHostAddress() writes it from any thread and applyResolver()
  // copies it.
  std::map<std::string, std::string> hostAddresses;
  std::vector<X509*> extraCas;

  // Touched on the session's thread only.
  std::unordered_map<uint64_t, std::unique_ptr<Transfer>> transfers;
  std::map<std::string, std::string> pins;  // "host:port" -> address last handed to libcurl

  std::atomic<uint64_t> nextId{1};
  // Counts from send() until the completion has been queued, so it includes requests still in the
  // inbox.
  std::atomic<size_t> active{0};
  std::shared_ptr<Executor> timerExecutor;

  ~Impl() {
    for (X509* cert : extraCas) X509_free(cert);
    // By now run() has ended the transfers it knew, so no easy handle is left in the multi handle.
    if (multi) curl_multi_cleanup(multi);
  }

  bool post(Task task) {
    {
      std::lock_guard lock(mutex);
      // Checked under the same lock that adds the task. run() takes the inbox and reads `stopping`
      // under one lock too, so a task accepted here is in the last batch at the latest and does
      // run.
      if (stopping) return false;
      inbox.push_back(std::move(task));
    }
    // One of the few libcurl calls allowed from another thread while the multi handle is in use.
    // It ends the current curl_multi_poll(), or the next one if none is waiting.
    curl_multi_wakeup(multi);
    return true;
  }

  void run();
  void start(std::unique_ptr<Transfer> transfer);
  void finish(Transfer* transfer, CURLcode code, std::optional<VanyxError> forced);
  bool retryOnFreshConnection(Transfer& transfer, CURLcode code);
  void abort(uint64_t id, VanyxError error);
  void applyResolver(Transfer& transfer);

  static CURLcode sslContext(CURL*, void* sslCtx, void* userData);
  static size_t onWrite(char* data, size_t size, size_t count, void* userData);
  static size_t onHeader(char* data, size_t size, size_t count, void* userData);
  static size_t onRead(char* buffer, size_t size, size_t count, void* userData);
};

namespace {

// Runs timer tasks on the session's thread.
class SessionExecutor : public Executor {
 public:
  // Held weakly because Impl owns this executor through timerExecutor; a strong pointer would keep
  // both alive for good. Tasks that come after Impl is gone are dropped.
  explicit SessionExecutor(std::weak_ptr<HttpSession::Impl> impl) : impl_(std::move(impl)) {}
  void async(Task task) override {
    if (auto impl = impl_.lock()) impl->post(std::move(task));
  }
  bool isCurrent() const override {
    auto impl = impl_.lock();
    return impl && impl->threadId == std::this_thread::get_id();
  }

 private:
  std::weak_ptr<HttpSession::Impl> impl_;
};

// Handle given to the caller of send(). It holds Impl weakly, and letting go of it does not cancel
// the request.
class SessionTask : public HttpTask {
 public:
  SessionTask(std::weak_ptr<HttpSession::Impl> impl, uint64_t id) : impl_(std::move(impl)), id_(id) {}
  void cancel() override {
    auto impl = impl_.lock();
    if (!impl) return;
    uint64_t id = id_;
    HttpSession::Impl* raw = impl.get();
    // Always behind the request's own start in the inbox, since send() posts that before it
    // returns this handle. If the request has ended by then, abort() finds no such id. The raw
    // pointer suffices because the thread that runs the inbox holds Impl.
    raw->post([raw, id] { raw->abort(id, httpError(VanyxHttpErrorCancelled, "cancelled")); });
  }
  uint64_t identifier() const override { return id_; }

 private:
  std::weak_ptr<HttpSession::Impl> impl_;
  uint64_t id_;
};

}  // namespace

CURLcode HttpSession::Impl::sslContext(CURL*, void* sslCtx, void* userData) {
  auto* impl = static_cast<Impl*>(userData);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
  // Certificates can be added from another thread while a handshake is being prepared.
  std::lock_guard lock(impl->mutex);
  // Adds to the trust store of this context, which takes its own reference, so extraCas keeps its
  // own. Contexts made before a certificate was added do not have it.
  for (X509* cert : impl->extraCas) X509_STORE_add_cert(store, cert);  // a certificate already there is fine
  // Errors left in the thread's OpenSSL queue could be taken for a failure of the next TLS
  // operation.
  ERR_clear_error();
  return CURLE_OK;
}

size_t HttpSession::Impl::onWrite(char* data, size_t size, size_t count, void* userData) {
  auto* transfer = static_cast<Transfer*>(userData);
  size_t bytes = size * count;
  // Checked before appending, so the body never exceeds the limit. The count is of decoded bytes,
  // which is what bounds a small compressed answer that inflates to a large one.
  if (transfer->response.body.size() + bytes > responseLimit(transfer->request)) {
    transfer->writeError = httpError(VanyxHttpErrorDataLengthExceedsMaximum, "response too large");
    // Taking fewer bytes than offered makes libcurl end the transfer with a write error;
    // writeError tells finish() the real reason.
    return 0;
  }
  transfer->response.body.append(data, bytes);
  return bytes;
}

size_t HttpSession::Impl::onHeader(char* data, size_t size, size_t count, void* userData) {
  auto* transfer = static_cast<Transfer*>(userData);
  size_t bytes = size * count;
  std::string_view line(data, bytes);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    transfer->response.headers.clear();  // a new answer (after an interim one) starts
    return bytes;
  }
  auto colon = line.find(':');
  // Lines without a colon, such as the empty one that ends the headers, are accepted and skipped.
  // Returning anything but `bytes` would abort the transfer.
  if (colon == std::string_view::npos) return bytes;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  // "Content-Type:  text/html" is stored as "Content-Type" and "text/html". Repeated names are
  // kept as separate entries in the order received.
  transfer->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return bytes;
}

size_t HttpSession::Impl::onRead(char* buffer, size_t size, size_t count, void* userData) {
  auto* transfer = static_cast<Transfer*>(userData);
  const std::string& body = transfer->request.body;
  // Hands out the body piece by piece: 40000 bytes through a buffer of 16384 go as 16384, 16384
  // and 7232. After that the answer is 0, which libcurl reads as the end of the upload.
  size_t n = std::min(size * count, body.size() - transfer->uploadOffset);
  std::copy_n(body.data() + transfer->uploadOffset, n, buffer);
  transfer->uploadOffset += n;
  return n;
}

void HttpSession::Impl::applyResolver(Transfer& transfer) {
  Resolver hook;
  std::map<std::string, std::string> fixed;
  {
    std::lock_guard lock(mutex);
    // Copied so that the hook runs without the lock: it may take its time or call setResolver()
    // itself, and replacing it meanwhile does not destroy the one running.
    hook = resolver;
    fixed = hostAddresses;
  }
  CURLU* url = curl_url();
  if (curl_url_set(url, CURLUPART_URL, transfer.request.url.c_str(), 0) != CURLUE_OK) {
    curl_url_cleanup(url);
    return;  // libcurl reports the bad URL itself
  }
  char* host = nullptr;
  char* port = nullptr;
  curl_url_get(url, CURLUPART_HOST, &host, 0);
  // With this flag a URL that names no port gives its scheme's default, 443 for https.
  curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
  std::string hostName = host ? host : "";
  std::string portText = port ? port : "443";
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(url);

  std::string key = hostName + ":" + portText;
  std::optional<std::string> address;
  if (hook && !hostName.empty()) address = hook(hostName, static_cast<uint16_t>(std::stoi(portText)));
  // The hook goes first; the fixed address for the host applies when the hook is missing or gives
  // nothing.
  if (!address || address->empty()) {
    if (auto it = fixed.find(hostName); it != fixed.end()) address = it->second;
  }
  if (address && !address->empty()) {
    bool v6 = address->find(':') != std::string::npos;
    // The form is host:port:address. An IPv6 address goes in brackets, because its colons would
    // otherwise run into the separators.
    transfer.resolve.append(key + ":" + (v6 ? "[" + *address + "]" : *address));
    pins[key] = *address;
  } else if (pins.erase(key) > 0) {
    // The pin lives in the pool's shared DNS cache: drop it so normal resolution applies again.
    transfer.resolve.append("-" + key);
  }
}

void HttpSession::Impl::start(std::unique_ptr<Transfer> transfer) {
  Transfer& t = *transfer;
  const HttpRequest& request = t.request;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos) {
      // Not in `transfers` yet, so finish() takes over the released pointer. There is no easy
      // handle either, and it skips the statistics.
      finish(transfer.release(), CURLE_OK, httpError(VanyxHttpErrorBadURL, "invalid header: " + name));
      return;
    }
  }
  t.easy = curl_easy_init();
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 requires the certificate to match the host name. Roots added by sslContext() widen what the
  // chain may end in and leave this check in force.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Impl::sslContext);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this);
  // Keeps libcurl from using signals for time-outs, which would disturb a process with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  // run() gets the Transfer back from a finished easy handle through this pointer.
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
  // An answer that announces more than the cap is refused before its body is read (the write callback still
  // bounds answers of unknown or compressed length).
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(responseLimit(request)));
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);

  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // libcurl does not copy the body; it stays in the Transfer until the easy handle is cleaned
    // up.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "PUT") {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Impl::onRead);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    // Replaces only the method word of the request line. A body turns the transfer into a POST
    // inside libcurl, sent under this name.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
  }

  auto given = [&](std::string_view name) {
    for (const auto& header : request.headers) {
      if (equalsIgnoringCase(header.first, name)) return true;
    }
    return false;
  };
  for (const auto& [name, value] : request.headers) {
    // libcurl takes "Name:" as an order to leave the header out, so one with an empty value is
    // written "Name;", which sends it empty.
    t.headers.append(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl's own "Expect: 100-continue" would add a round trip to large bodies.
  if (!given("Expect")) t.headers.append("Expect:");
  if (request.exactHeaders) {
    // "Accept:" and "Content-Type:" suppress the values libcurl would add by itself. In this mode
    // no encoding is offered either, so a compressed body is delivered as it came.
    if (!given("Accept")) t.headers.append("Accept:");
    if (!given("Content-Type")) t.headers.append("Content-Type:");
  } else {
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl can inflate
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers.list);

  applyResolver(t);
  // The list must be complete by now: the option is read when the transfer starts, and the lines
  // remain owned by the Transfer.
  if (t.resolve.list) curl_easy_setopt(e, CURLOPT_RESOLVE, t.resolve.list);

  if (request.timeout > Duration::zero()) {
    std::weak_ptr<Impl> weak = weak_from_this();
    uint64_t id = t.id;
    // The time runs from here, not from send(), and a resend by retryOnFreshConnection() does not
    // extend it. The task comes back through the inbox, so it cannot run before this method has
    // put the transfer in the table.
    t.timer = TimerService::shared().schedule(timerExecutor, request.timeout, [weak, id] {
      if (auto impl = weak.lock()) impl->abort(id, httpError(VanyxHttpErrorTimedOut, "The request timed out."));
    });
  }

  VANYX_LOGD(kVanyxSmartNetworkKitLogModule, "{} {} (#{})", request.method, redactedUrl(request.url), t.id);
  CURLMcode added = curl_multi_add_handle(multi, e);
  if (added != CURLM_OK) {
    // The timer may be armed already; finish() cancels it and owns the transfer from here on.
    finish(transfer.release(), CURLE_OK, httpError(VanyxHttpErrorUnknown, curl_multi_strerror(added)));
    return;
  }
  uint64_t id = t.id;
  transfers.emplace(id, std::move(transfer));
}

// The one place where a started transfer ends. It takes ownership out of the table, or takes the
// raw pointer itself when start() gave up, so `raw` must not be used afterwards. Runs on the
// session's thread.
void HttpSession::Impl::finish(Transfer* raw, CURLcode code, std::optional<VanyxError> forced) {
  std::unique_ptr<Transfer> owned;
  if (auto it = transfers.find(raw->id); it != transfers.end()) {
    owned = std::move(it->second);
    transfers.erase(it);
    // An easy handle has to leave the multi handle before it is cleaned up.
    curl_multi_remove_handle(multi, raw->easy);
  } else {
    owned.reset(raw);  // never added
  }
  Transfer& t = *owned;
  // A time-out that is already in the inbox does no harm: its id is no longer in the table.
  t.timer.cancel();

  HttpResult result;
  if (t.easy) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<int>(status);
    curl_off_t us = 0;
    HttpTimings& timings = t.response.timings;
    curl_easy_getinfo(t.easy, CURLINFO_NAMELOOKUP_TIME_T, &us);
    // libcurl counts each of these from the start of the transfer, not from the step before:
    // lookup 5 ms, connect 20 ms and handshake 50 ms mean that connecting took 15 ms and TLS 30
    // ms.
    timings.nameLookup = std::chrono::microseconds(us);
    curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &us);
    timings.connect = std::chrono::microseconds(us);
    curl_easy_getinfo(t.easy, CURLINFO_APPCONNECT_TIME_T, &us);
    timings.tlsHandshake = std::chrono::microseconds(us);
    curl_easy_getinfo(t.easy, CURLINFO_STARTTRANSFER_TIME_T, &us);
    timings.firstByte = std::chrono::microseconds(us);
    curl_easy_getinfo(t.easy, CURLINFO_TOTAL_TIME_T, &us);
    timings.total = std::chrono::microseconds(us);
    long connects = 0;
    curl_easy_getinfo(t.easy, CURLINFO_NUM_CONNECTS, &connects);
    // No new connection also describes a request that failed before connecting, such as an unknown
    // host. The status tells them apart: without an answer it is 0.
    timings.reusedConnection = connects == 0 && status != 0;
    char* ip = nullptr;
    if (curl_easy_getinfo(t.easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) timings.remoteAddress = ip;
    long port = 0;
    curl_easy_getinfo(t.easy, CURLINFO_PRIMARY_PORT, &port);
    timings.remotePort = static_cast<uint16_t>(port);
    curl_off_t size = 0;
    curl_easy_getinfo(t.easy, CURLINFO_SIZE_UPLOAD_T, &size);
    timings.bytesSent = size;
    curl_easy_getinfo(t.easy, CURLINFO_SIZE_DOWNLOAD_T, &size);
    timings.bytesReceived = size;
  }
  // The order matters: a cancel or time-out comes with CURLE_OK, and a refused body with a plain
  // write error, so both go before the code. A status such as 404 is no failure to libcurl; it
  // becomes an error only when failOnErrorStatus is set, and otherwise the caller reads it from
  // the response.
  if (forced) {
    result.error = std::move(forced);
  } else if (t.writeError) {
    result.error = t.writeError;
  } else if (code != CURLE_OK) {
    // libcurl fills the buffer only when it has details; the general text for the code stands in
    // when it is empty.
    std::string message = t.errorBuffer[0] ? t.errorBuffer : curl_easy_strerror(code);
    result.error = httpError(errorCodeForCurl(code), message, Value{{"curlCode", static_cast<int>(code)}});
  } else if (t.request.failOnErrorStatus && (t.response.status < 200 || t.response.status > 299)) {
    result.error = httpError(VanyxHttpErrorBadServerResponse, fmt::format("HTTP status {}", t.response.status),
                             Value{{std::string(kVanyxHttpStatusCodeKey), t.response.status}});
  }
  if (result.error) {
    VANYX_LOGI(kVanyxSmartNetworkKitLogModule, "{} {} (#{}) failed: {} {}", t.request.method, redactedUrl(t.request.url), t.id,
               result.error->code, result.error->message);
  }
  // Handed over on failure as well, so the status, headers and body received so far are there
  // beside the error.
  result.response = std::move(t.response);
  auto completion = std::move(t.completion);
  auto deliverOn = std::move(t.deliverOn);
  // Frees the easy handle on this thread before the completion can run; what the completion needs
  // was moved out above.
  owned.reset();
  if (completion) {
    deliverOn->async([completion = std::move(completion), result = std::move(result)]() mutable {
      completion(std::move(result));
    });
  }
  // Only once the answer is queued: a caller that sees no request active and then lets the queues settle
  // finds the answer handled, not still on its way to its queue.
  active.fetch_sub(1);
}

// A kept-alive connection that the server closed while it sat idle in the pool fails the next request sent
// on it before any answer arrives ("Empty reply from server", or a send or receive error). The server never
// read that request, so it is sent once more on a new connection, as browsers do; a request that got any
// answer byte, or already ran on a new connection, is not repeated.
bool HttpSession::Impl::retryOnFreshConnection(Transfer& t, CURLcode code) {
  if (t.retriedOnFreshConnection || t.writeError) return false;
  if (code != CURLE_GOT_NOTHING && code != CURLE_SEND_ERROR && code != CURLE_RECV_ERROR) return false;
  long connects = 0;
  curl_off_t received = 0;
  curl_easy_getinfo(t.easy, CURLINFO_NUM_CONNECTS, &connects);
  curl_easy_getinfo(t.easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
  // NUM_CONNECTS is 0 when the request ran on a pooled connection. Any header or body byte shows
  // that the server had begun to answer.
  if (connects != 0 || received != 0 || !t.response.headers.empty()) return false;
  t.retriedOnFreshConnection = true;
  // A PUT body is read from the start again, and the first failure's text must not be reported for
  // the second attempt.
  t.uploadOffset = 0;
  t.errorBuffer[0] = '\0';
  // Removing and adding the handle is how libcurl restarts a finished transfer. FRESH_CONNECT
  // keeps it from picking another idle connection, which could be closed as well.
  curl_multi_remove_handle(multi, t.easy);
  curl_easy_setopt(t.easy, CURLOPT_FRESH_CONNECT, 1L);
  VANYX_LOGI(kVanyxSmartNetworkKitLogModule, "{} {} (#{}) met a closed kept-alive connection; sent again",
             t.request.method, redactedUrl(t.request.url), t.id);
  if (curl_multi_add_handle(multi, t.easy) == CURLM_OK) return true;
  // The transfer is still in the table, so the caller ends it with the first attempt's code.
  return false;
}

void HttpSession::Impl::abort(uint64_t id, VanyxError error) {
  auto it = transfers.find(id);
  if (it == transfers.end()) return;  // already ended
  // The error is passed as `forced`, and CURLE_OK is only a filler that finish() does not look at.
  finish(it->second.get(), CURLE_OK, std::move(error));
}

void HttpSession::Impl::run() {
  for (;;) {
    std::deque<Task> tasks;
    bool stop;
    {
      // Inbox and flag are read together: once `stopping` is seen, post() has refused everything
      // later, so this batch is the last.
      std::lock_guard lock(mutex);
      tasks.swap(inbox);
      stop = stopping;
    }
    for (auto& task : tasks) task();
    if (stop) break;
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
      // Copied first: the message belongs to libcurl and is invalid once the handle is removed,
      // which both calls below do.
      CURLcode result = message->data.result;
      if (transfer && !retryOnFreshConnection(*transfer, result)) finish(transfer, result, std::nullopt);
    }
    // Returns early on socket activity, on a libcurl timer or on curl_multi_wakeup(). A wake-up
    // sent since the inbox was taken is remembered, so a task posted in between does not wait out
    // the second.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // The ids are copied because abort() erases from the table, which would break a loop over it.
  std::vector<uint64_t> ids;
  for (const auto& entry : transfers) ids.push_back(entry.first);
  for (uint64_t id : ids) abort(id, httpError(VanyxHttpErrorCancelled, "cancelled"));
  vanyxsdk_releaseThreadCryptoState();
  std::lock_guard lock(mutex);
  // Set under the mutex, so the exit step cannot miss it between its check and its wait.
  finished = true;
  finishedCv.notify_all();
}

std::shared_ptr<HttpSession> HttpSession::shared() {
  // Made on first use and never destroyed, so its destructor does not stop the thread at exit; the
  // exit step registered below does.
  static NeverDestroyed<std::shared_ptr<HttpSession>> session([] {
    auto created = std::make_shared<HttpSession>();
    // Leaving the process: the transfers end (their completions find the queues halted) and the thread stops.
    vanyxsdk_addProcessExitStep(VanyxProcessExitStage::Connections, [impl = created->impl_](auto deadline) {
      {
        std::lock_guard lock(impl->mutex);
        impl->stopping = true;
      }
      curl_multi_wakeup(impl->multi);
      std::unique_lock lock(impl->mutex);
      // Waits until run() has left or the deadline passes, so a slow transfer cannot hold up the
      // exit beyond it.
      impl->finishedCv.wait_until(lock, deadline, [&] { return impl->finished; });
    });
    return created;
  }());
  return *session;
}

// The multi handle and the timer executor are set before the thread starts, because run() uses
// them at once. The thread holds Impl itself, so Impl outlasts a session that detaches it.
HttpSession::HttpSession() : impl_(std::make_shared<Impl>()) {
  globalInit();
  impl_->multi = curl_multi_init();
  impl_->timerExecutor = std::make_shared<SessionExecutor>(impl_);
  impl_->thread = std::thread([impl = impl_] { impl->run(); });
  impl_->threadId = impl_->thread.get_id();
}

HttpSession::~HttpSession() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi);
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    // Dropped from its own thread (a resolve hook holding the last reference): let the loop end alone.
    impl_->thread.detach();
  } else {
    // run() has ended the open requests as cancelled when this returns; their completions are
    // queued on their executors but may not have run yet.
    impl_->thread.join();
  }
}

std::optional<VanyxError> HttpSession::addTrustedCertificateFile(const std::string& pemPath) {
  BIO* bio = BIO_new_file(pemPath.c_str(), "r");
  if (!bio) return httpError(VanyxHttpErrorUnknown, "cannot read " + pemPath);
  std::vector<X509*> certs;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.push_back(cert);
  BIO_free(bio);
  // Reading past the last certificate leaves a "no start line" error in OpenSSL's queue, which
  // later TLS calls on this thread could pick up.
  ERR_clear_error();
  if (certs.empty()) return httpError(VanyxHttpErrorUnknown, "no certificate in " + pemPath);
  std::lock_guard lock(impl_->mutex);
  // Ownership passes to Impl, which frees the certificates in its destructor.
  impl_->extraCas.insert(impl_->extraCas.end(), certs.begin(), certs.end());
  return std::nullopt;
}

void HttpSession::setResolver(Resolver resolver) {
  std::lock_guard lock(impl_->mutex);
  // Applies to requests that start from now on; an empty one removes the hook.
  impl_->resolver = std::move(resolver);
}

void HttpSession::setHostAddress(const std::string& host, const std::string& address) {
  std::lock_guard lock(impl_->mutex);
  // An empty address removes the entry. The next request to the host then also drops the pin in
  // libcurl's cache, unless the hook gives an address.
  if (address.empty()) {
    impl_->hostAddresses.erase(host);
  } else {
    impl_->hostAddresses[host] = address;
  }
}

// May be called from any thread. The completion runs later on an executor, never inside this call,
// even when the session refuses the request.
std::shared_ptr<HttpTask> HttpSession::send(HttpRequest request, HttpCompletion completion,
                                            std::shared_ptr<Executor> deliverOn) {
  if (!deliverOn) {
    // Without an executor the answer goes to the dispatch queue this call runs on, or to the main
    // queue when there is none.
    DispatchQueue* current = DispatchQueue::current();
    deliverOn = current ? std::shared_ptr<Executor>(current->shared_from_this()) : mainQueue();
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->id = impl_->nextId.fetch_add(1);
  transfer->request = std::move(request);
  transfer->completion = std::move(completion);
  transfer->deliverOn = std::move(deliverOn);
  uint64_t id = transfer->id;
  // Counted before posting: the session's thread could otherwise finish the request and subtract
  // it first, and the unsigned count would wrap.
  impl_->active.fetch_add(1);
  Impl* impl = impl_.get();
  // Shared between the posted task and this method, so that the transfer can still be reached here
  // when post() refuses the task.
  auto holder = std::make_shared<std::unique_ptr<Transfer>>(std::move(transfer));
  if (!impl->post([impl, holder] { impl->start(std::move(*holder)); })) {
    Transfer* shared = holder->get();
    // The session is shutting down: the request never starts.
    HttpResult result;
    result.error = httpError(VanyxHttpErrorCancelled, "cancelled");
    if (shared->completion) {
      shared->deliverOn->async([c = std::move(shared->completion), result = std::move(result)]() mutable {
        c(std::move(result));
      });
    }
    impl->active.fetch_sub(1);
  }
  // Also returned for a refused request; its cancel() is then refused by post() and has no effect.
  return std::make_shared<SessionTask>(impl_, id);
}

std::shared_ptr<HttpTask> HttpSession::upload(std::string url, std::string body, HttpHeaders headers,
                                              HttpCompletion completion, std::shared_ptr<Executor> deliverOn) {
  HttpRequest request;
  request.method = "PUT";
  request.url = std::move(url);
  request.body = std::move(body);
  request.headers = std::move(headers);
  // libcurl adds no Accept, Content-Type or Accept-Encoding of its own, so the caller names the
  // content type if the server needs one.
  request.exactHeaders = true;
  // An answer outside 200 to 299 arrives as VanyxHttpErrorBadServerResponse with its status in the
  // user info.
  request.failOnErrorStatus = true;
  return send(std::move(request), std::move(completion), std::move(deliverOn));
}

// A momentary value; other threads may start or end requests right after it is read.
size_t HttpSession::activeCount() const { return impl_->active.load(); }

}  // namespace vanyx
