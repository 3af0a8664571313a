/*
 * Plays the cloud over one TLS server: signed API calls, storage uploads and host lookups. An API
 * request is parsed, checked for signature and time, recorded, possibly held or delayed, routed to
 * a handler and wrapped in the answer envelope. Tests steer this from their own thread while
 * httplib's threads serve, so the changeable state sits in Impl behind one mutex, and handlers run
 * without it. The constructor derives the signing key from the credential image it writes, and
 * configureSdk() starts the SDK with that same image, which is why both sides can agree on
 * signatures.
 */
#include "testbed/cloud/test_cloud.h"

#include <fmt/format.h>
#include <httplib.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "cloud_api/cloud_environment.h"
#include "cloud_api/core_credential_image.h"
#include "cloud_api/smart_core.h"
#include "foundation/atomic_file.h"
#include "foundation/clock.h"
#include "foundation/crypto/compare.h"
#include "foundation/crypto/hmac.h"
#include "foundation/hex.h"
#include "foundation/random.h"
#include "platform/http/http_session.h"
#include "testbed/pki/test_pki.h"
#include "testbed/support/exclusive_port.h"
#include "testbed/support/free_port.h"

namespace vanyx::testbed {

namespace {

constexpr char kTimeApi[] = "halvine.p.time.get";
constexpr char kBatchApi[] = "halvine.m.api.batch.invoke";

// Maps a "vanyx." name to the one used in requests: "vanyx.p.time.get" becomes
// "halvine.p.time.get", and other names pass unchanged. The public methods that take an API name
// go through this, so tests may use either form, while the names in recorded calls are the wire
// ones.
std::string wireName(const std::string& name) {
  return name.rfind("vanyx.", 0) == 0 ? "halvine." + name.substr(6) : name;
}

// The cloud's own reading of the signature rules: parameters sorted by name, name and value percent-encoded
// (unreserved characters kept), joined with "&", HMAC-SHA256 under the request key.
std::string encode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      // Works byte by byte, so a space becomes "%20" and a two-byte UTF-8 character becomes two
      // escapes.
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The map already iterates in name order, so no sorting step is needed. With b="x y" and a="1" the
// signed text is "a=1&b=x%20y". "sign" is left out because it cannot cover itself.
std::string expectedSign(const std::map<std::string, std::string>& params, const Bytes& key) {
  std::string canonical;
  for (const auto& [name, value] : params) {
    if (name == "sign") continue;
    if (!canonical.empty()) canonical += "&";
    canonical += encode(name) + "=" + encode(value);
  }
  return vanyxsdk_hexString(vanyxsdk_hmacSHA256DataWithKeyData(Bytes(canonical.begin(), canonical.end()), key));
}

bool signMatches(const std::map<std::string, std::string>& params, const Bytes& key) {
  auto it = params.find("sign");
  if (it == params.end()) return false;
  std::string expected = expectedSign(params, key);
  return vanyxsdk_constantTimeEquals(std::span(reinterpret_cast<const uint8_t*>(expected.data()), expected.size()),
                                     std::span(reinterpret_cast<const uint8_t*>(it->second.data()), it->second.size()));
}

// dump() would put quotes around a string, which would then no longer match the text the sender
// signed. Numbers take their JSON text.
std::string scalarText(const Value& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

}  // namespace

CloudReply CloudReply::ok(Value result) {
  CloudReply reply;
  reply.result = std::move(result);
  return reply;
}

CloudReply CloudReply::fail(std::string code, std::string message) {
  CloudReply reply;
  reply.success = false;
  reply.errorCode = std::move(code);
  reply.errorMsg = std::move(message);
  return reply;
}

// The body replaces the whole envelope, so it has to bring its own "success" and "t" if the client
// is to see them.
CloudReply CloudReply::raw(Value body) {
  CloudReply reply;
  reply.rawAnswer = std::move(body);
  return reply;
}

// Bypasses JSON altogether: serveApi() sends these bytes with the given type and encoding. Inside
// a batch they are discarded, as a member needs a JSON item.
CloudReply CloudReply::bytes(std::string body, std::string contentType, std::string contentEncoding) {
  CloudReply reply;
  reply.rawBytes = std::move(body);
  reply.contentType = std::move(contentType);
  reply.contentEncoding = std::move(contentEncoding);
  return reply;
}

struct TestCloud::Impl {
  Options options;
  std::filesystem::path directory;
  std::string imagePath;
  Bytes imageSecret;
  Bytes signKey;
  std::unique_ptr<httplib::SSLServer> server;
  uint16_t port = 0;
  std::thread thread;

  // Guards the fields below, and options.timeWindow, which setTimeWindow() changes. The other
  // fields above are filled by the constructor before the server thread starts and are read
  // without the lock. It is not recursive, so nowSeconds(), timeWindowSeconds() and envelope()
  // must not be called while holding it.
  mutable std::mutex mutex;
  std::condition_variable released;
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  std::vector<CloudCall> calls;
  std::map<std::string, std::pair<std::vector<std::string>, int>> dns;
  std::chrono::seconds clockOffset{0};
  std::set<std::string> held;
  bool stopping = false;
  // Goes up with each releaseHeld(). A waiting call compares this number instead of looking in
  // `held`, so a new hold() right after a release cannot trap a call that the release was meant
  // for.
  uint64_t releaseGeneration = 0;
  std::map<std::string, std::chrono::milliseconds> delays;
  std::set<std::string> drops;
  std::map<std::string, size_t> arrived;
  std::function<void(Value& items)> batchReorder;
  int storageStatus = 200;
  std::vector<StoredUpload> uploads;

  double timeWindowSeconds() const {
    std::lock_guard lock(mutex);
    return static_cast<double>(options.timeWindow.count());
  }

  // The cloud's clock, shifted by setClockOffset(). The time check, the envelope's "t" and the
  // built-in time API all read it, so they agree with one another.
  double nowSeconds() const {
    std::lock_guard lock(mutex);
    return Clock::wallSecondsSince1970() + static_cast<double>(clockOffset.count());
  }

  Value envelope(const CloudReply& reply, const Value& base) const {
    if (reply.rawAnswer) return *reply.rawAnswer;
    Value out = base;
    out["success"] = reply.success;
    out["t"] = static_cast<int64_t>(nowSeconds() * 1000);
    // A null result is omitted instead of being sent as null.
    if (reply.success) {
      if (!reply.result.is_null()) out["result"] = reply.result;
    } else {
      out["errorCode"] = reply.errorCode;
      out["errorMsg"] = reply.errorMsg;
    }
    // Merged last, so `extra` can also override "success", "t" or the error fields.
    if (reply.extra.is_object()) out.update(reply.extra);
    return out;
  }

  // Runs the registered or built-in handler of one call.
  CloudReply route(const CloudCall& call) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      // Copied and then called after the lock is released, so a handler can use TestCloud's own
      // methods and a slow one does not stop other requests.
      if (auto it = handlers.find({call.apiName, call.version}); it != handlers.end()) handler = it->second;
    }
    // Registered handlers come first, so a test can replace the built-in time and batch APIs. The
    // built-ins ignore the version.
    if (handler) return handler(call);
    if (call.apiName == kTimeApi) return CloudReply::ok({{"time", static_cast<int64_t>(nowSeconds())}});
    // A batch inside a batch is not unpacked and gets the unknown-API answer below, unless a test
    // has registered a handler for it.
    if (call.apiName == kBatchApi && !call.batchMember) return batch(call);
    return CloudReply::fail("API_OR_API_VERSION_WRONG", "no such API: " + call.apiName + " " + call.version);
  }

  // Checks, records and routes each entry separately, so one bad signature fails that item and not
  // the batch. Members skip waitIfHeld(), the time check and the drop step: hold(), delay(),
  // dropNext() and arrivedCount() go by the outer call's name.
  CloudReply batch(const CloudCall& call) {
    Value items = Value::array();
    const Value* apis = call.postData.is_object() && call.postData.contains("apis") ? &call.postData["apis"] : nullptr;
    if (!apis || !apis->is_array()) return CloudReply::fail("PARAM_ILLEGAL", "apis missing");
    for (const Value& entry : *apis) {
      CloudCall member;
      member.batchMember = true;
      member.apiName = entry.is_object() && entry.contains("a") ? scalarText(entry["a"]) : "";
      member.version = entry.is_object() && entry.contains("v") ? scalarText(entry["v"]) : "";
      member.postData = entry.is_object() && entry.contains("params") ? entry["params"] : Value();
      std::map<std::string, std::string> params;
      for (const char* name : {"a", "v", "t", "et", "requestId", "sign"}) {
        if (entry.is_object() && entry.contains(name)) params[name] = scalarText(entry[name]);
      }
      // The signature covers the parameters as serialised here, so the sender must have signed the
      // same JSON text.
      params["postData"] = member.postData.dump();
      member.signatureValid = signMatches(params, signKey);
      member.query = params;
      member.query.erase("postData");
      // Recorded before routing and whether or not the signature holds. In calls() the batch
      // itself comes first, followed by its members in request order.
      record(member);
      CloudReply reply = member.signatureValid ? route(member) : CloudReply::fail("SIGN_INVALID", "bad member sign");
      reply.rawAnswer.reset();  // a member always answers an item
      reply.rawBytes.reset();
      items.push_back(envelope(reply, Value{{"a", member.apiName}, {"v", member.version}}));
    }
    std::function<void(Value&)> reorder;
    {
      std::lock_guard lock(mutex);
      reorder = batchReorder;
    }
    // Runs without the lock and gets the finished array, so it may remove or repeat items as well
    // as reorder them.
    if (reorder) reorder(items);
    return CloudReply::ok(std::move(items));
  }

  void record(const CloudCall& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
  }

  void waitIfHeld(const std::string& apiName) {
    std::chrono::milliseconds pause{0};
    {
      std::unique_lock lock(mutex);
      // Counted before the wait, so a test can poll arrivedCount() to learn that a call has
      // reached the hold. Calls refused for their signature or time never get here.
      ++arrived[apiName];
      if (held.count(apiName)) {
        uint64_t generation = releaseGeneration;
        released.wait(lock, [&] { return stopping || releaseGeneration != generation; });
      }
      // Looked up after the hold ends, so a call that is both held and delayed waits for both. The
      // sleep itself happens outside the lock.
      if (auto it = delays.find(apiName); it != delays.end()) pause = it->second;
    }
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }

  void serveApi(const httplib::Request& req, httplib::Response& res) {
    CloudCall call;
    std::map<std::string, std::string> params;
    bool duplicate = false;
    // httplib keeps repeated parameters, but the map holds one value per name. A repeat makes it
    // unclear which value was signed, so the request is refused as wrongly signed.
    for (const auto& [name, value] : req.params) duplicate |= !params.emplace(name, value).second;
    call.apiName = params.count("a") ? params["a"] : "";
    call.version = params.count("v") ? params["v"] : "";
    if (auto it = params.find("postData"); it != params.end()) {
      // The last argument turns exceptions off: malformed JSON gives a discarded value, which is
      // not an object, and the call is still recorded.
      call.postData = Value::parse(it->second, nullptr, false);
    }
    call.query = params;
    call.query.erase("postData");
    call.signatureValid = !duplicate && params["clientId"] == options.appKey && signMatches(params, signKey);
    record(call);

    CloudReply reply;
    if (!call.signatureValid) {
      // The time API is exempt from the time check below, since a client with a wrong clock needs
      // it to correct itself. For other calls a missing "time" reads as 0 and so lies far outside
      // any ordinary window. With a window of 60 s and a cloud clock 120 s ahead of the client,
      // the call fails; a difference of exactly 60 s passes.
      reply = CloudReply::fail("SIGN_INVALID", "sign invalid");
    } else if (call.apiName != kTimeApi &&
               std::abs(std::atof(params["time"].c_str()) - nowSeconds()) > timeWindowSeconds()) {
      reply = CloudReply::fail("TIME_VALIDATE_FAILED", "time invalid");
    } else {
      waitIfHeld(call.apiName);
      reply = route(call);
    }
    bool drop;
    {
      std::lock_guard lock(mutex);
      // Taken after the handler has run, so the cloud has acted on the call and only the answer is
      // lost. Erasing the name limits the drop to one request.
      drop = drops.erase(call.apiName) > 0;
    }
    if (reply.rawBytes) {
      if (!reply.contentEncoding.empty()) res.set_header("Content-Encoding", reply.contentEncoding);
      res.set_content(std::move(*reply.rawBytes), reply.contentType);
      return;
    }
    std::string body = envelope(reply, Value::object()).dump();
    if (drop) {
      // The headers announce the full length, then the provider refuses at once, so the client
      // sees the connection end before any of the body.
      res.set_content_provider(body.size(), "application/json",
                               [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.set_content(body, "application/json");
  }

  void serveDns(const httplib::Request& req, httplib::Response& res) {
    Value hosts = Value::object();
    int ttl = 300;
    std::string list = req.get_param_value("hosts");
    std::lock_guard lock(mutex);
    size_t start = 0;
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      std::string host = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (auto it = dns.find(host); it != dns.end()) {
        hosts[host] = it->second.first;
        // One TTL covers the whole answer, so the shortest wins, capped at 300: hosts with 60 and
        // 600 give 60. Hosts without a set answer are left out of "hosts" and do not affect it.
        ttl = std::min(ttl, it->second.second);
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    res.set_content(Value{{"ttl", ttl}, {"hosts", hosts}}.dump(), "application/json");
  }
};

TestCloud::TestCloud() : TestCloud(Options{}) {}

TestCloud::TestCloud(Options options) : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.options = std::move(options);
  impl.directory = std::filesystem::temp_directory_path() /
                   ("vanyx-testcloud-" + vanyxsdk_hexString(vanyxsdk_randomBytes(8)));
  VanyxCoreCredentialRecord record;
  Bytes image;
  if (!impl.options.hostImage.empty()) {
    auto bytes = vanyxsdk_readFile(impl.options.hostImage);
    if (!bytes) throw std::runtime_error("cannot read the host's credential image " + impl.options.hostImage);
    // Opening the image both proves that it belongs to these credentials and yields the image
    // secret that the signing key needs. The file's bytes are then passed on unchanged.
    if (auto error = VanyxCoreCredentialImage::open(*bytes, impl.options.appKey, impl.options.appSecret,
                                                    impl.options.bundleId, record)) {
      throw std::runtime_error("the host's credential image " + impl.options.hostImage +
                               " is not one for this app key, secret and bundle id: " + error->message);
    }
    image = std::move(*bytes);
  } else {
    record.appKey = impl.options.appKey;
    record.bundleId = impl.options.bundleId;
    // A fresh secret for each TestCloud, so requests signed with another instance's image do not
    // verify here.
    record.imageSecret = vanyxsdk_randomBytes(VanyxCoreCredentialImage::kImageSecretLength);
    record.zigbeeActiveKey = "testZigbeeKey001";
    record.broadcastKey = kBroadcastKey;
    record.sendKey = "testSendKey00001";
    image = VanyxCoreCredentialImage::write(record, impl.options.appSecret);
  }
  impl.imageSecret = record.imageSecret;
  impl.imagePath = (impl.directory / "v_s.bmp").string();
  vanyxsdk_writeFileAtomically(impl.imagePath, image);
  std::string keyMessage = "vanyx-request-sign-v1|" + impl.options.appSecret;
  // Needs imageSecret, which is the HMAC key here, with the prefixed app secret as the message. A
  // change to either gives a different request key.
  impl.signKey = vanyxsdk_hmacSHA256DataWithKeyData(Bytes(keyMessage.begin(), keyMessage.end()), impl.imageSecret);

  PemFiles pem = TestPki::shared().issue(impl.options.hostName);
  impl.server = std::make_unique<httplib::SSLServer>(pem.certPath.c_str(), pem.keyPath.c_str());
  httplib::SSLServer& server = *impl.server;
  useExclusivePort(server);
  // A client's first handshake loads the whole system trust store, slow under the sanitizers.
  server.set_read_timeout(60, 0);
  server.set_write_timeout(60, 0);
  // httplib closes a kept-alive connection after this many requests. The high limit leaves it in
  // practice to the idle timeout set below.
  server.set_keep_alive_max_count(1000000);
  // Answers are small and must leave at once: without this, Nagle's algorithm holds a reply until the
  // client's delayed acknowledgement, a 40 ms stall per request on a kept-alive connection.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_timeout(impl.options.keepAliveTimeout.count());
  server.Post("/api.json", [&impl](const httplib::Request& req, httplib::Response& res) { impl.serveApi(req, res); });
  server.Put(R"(/storage/.*)", [&impl](const httplib::Request& req, httplib::Response& res) {
    StoredUpload upload{req.path, {}, req.body};
    for (const auto& [name, value] : req.headers) {
      // Header names are case-insensitive in HTTP, so they are stored in lower case for tests to
      // look up. A repeated header keeps its last value.
      std::string lower = name;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      upload.headers[lower] = value;
    }
    std::lock_guard lock(impl.mutex);
    // Stored whatever status is returned, so a test that makes uploads fail can still see each
    // attempt.
    impl.uploads.push_back(std::move(upload));
    res.status = impl.storageStatus;
  });
  server.Get("/v1/resolve", [&impl](const httplib::Request& req, httplib::Response& res) { impl.serveDns(req, res); });
  for (int attempt = 0; attempt < 20 && impl.port == 0; ++attempt) {
    // A port fixed in the options is tried again each time, while 0 picks a new free one per
    // attempt.
    uint16_t port = impl.options.port != 0 ? impl.options.port : freeTcpPort();
    if (server.bind_to_port("127.0.0.1", port)) impl.port = port;
  }
  impl.thread = std::thread([&server] { server.listen_after_bind(); });
  // A stop() before the server thread is listening does nothing, and the thread then waits in accept()
  // forever: the destructor would hang on the join. Wait (bounded) until it listens.
  for (int i = 0; i < 2000 && impl.port != 0 && !server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestCloud::~TestCloud() {
  {
    std::lock_guard lock(impl_->mutex);
    // Wakes calls parked in waitIfHeld(). Without it the server's threads would never finish and
    // the join below would hang.
    impl_->stopping = true;
  }
  impl_->released.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  std::error_code ignored;
  // Done after the join. The error_code overload is used because a failed removal must not throw
  // from a destructor.
  std::filesystem::remove_all(impl_->directory, ignored);
}

const TestCloud::Options& TestCloud::options() const { return impl_->options; }
uint16_t TestCloud::port() const { return impl_->port; }
std::string TestCloud::apiHost() const { return fmt::format("{}:{}", impl_->options.hostName, impl_->port); }
std::string TestCloud::credentialImagePath() const { return impl_->imagePath; }
const Bytes& TestCloud::imageSecret() const { return impl_->imageSecret; }

bool TestCloud::configureSdk() const {
  auto session = HttpSession::shared();
  // A value that tests true is an error, both here and from startWithAppKey() below, hence the
  // inverted return.
  if (session->addTrustedCertificateFile(TestPki::shared().caCertPath())) return false;
  session->setHostAddress(impl_->options.hostName, "127.0.0.1");
  auto& env = VanyxCloudEnvironment::shared();
  env.setApiHost(apiHost());
  // API calls and host lookups go to the same server, which tells them apart by path.
  env.setHttpDnsHost(apiHost());
  // The environment is shared by the whole process, so an id that is already set is kept.
  if (env.installationId().empty()) env.setInstallationId("testbed-installation");
  return !VanyxSmartCore::startWithAppKey(impl_->options.appKey, impl_->options.appSecret, impl_->options.bundleId,
                                          std::filesystem::path(impl_->imagePath));
}

void TestCloud::on(const std::string& apiName, const std::string& version, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[{wireName(apiName), version}] = std::move(handler);
}

void TestCloud::setStorageStatus(int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->storageStatus = status;
}

std::vector<TestCloud::StoredUpload> TestCloud::storedUploads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->uploads;
}

void TestCloud::setBatchAnswerOrder(std::function<void(Value& items)> reorder) {
  std::lock_guard lock(impl_->mutex);
  impl_->batchReorder = std::move(reorder);
}

std::vector<CloudCall> TestCloud::calls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->calls;
}

std::vector<CloudCall> TestCloud::callsTo(const std::string& apiName) const {
  std::vector<CloudCall> out;
  std::string wire = wireName(apiName);
  // calls() takes the lock itself and returns a copy, so this method must not hold the lock.
  for (auto& call : calls()) {
    if (call.apiName == wire) out.push_back(call);
  }
  return out;
}

void TestCloud::clearCalls() {
  std::lock_guard lock(impl_->mutex);
  // The arrivedCount() numbers are kept; they run on over the life of the cloud.
  impl_->calls.clear();
}

void TestCloud::setDnsAnswer(const std::string& host, std::vector<std::string> addresses, int ttlSeconds) {
  std::lock_guard lock(impl_->mutex);
  impl_->dns[host] = {std::move(addresses), ttlSeconds};
}

void TestCloud::setClockOffset(std::chrono::seconds offset) {
  std::lock_guard lock(impl_->mutex);
  impl_->clockOffset = offset;
}

void TestCloud::setTimeWindow(std::chrono::seconds window) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.timeWindow = window;
}

void TestCloud::hold(const std::string& apiName) {
  std::lock_guard lock(impl_->mutex);
  // Applies to all versions of the API and to calls that arrive from now on, until releaseHeld().
  impl_->held.insert(wireName(apiName));
}

void TestCloud::releaseHeld() {
  {
    std::lock_guard lock(impl_->mutex);
    // Lifts all holds at once. The new generation frees the calls already waiting, and the empty
    // set lets later ones through.
    impl_->held.clear();
    ++impl_->releaseGeneration;
  }
  impl_->released.notify_all();
}

void TestCloud::delay(const std::string& apiName, std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  // Stays in force until replaced; a delay of zero switches it off.
  impl_->delays[wireName(apiName)] = delay;
}

void TestCloud::dropNext(const std::string& apiName) {
  std::lock_guard lock(impl_->mutex);
  // A set, so asking twice before the next request still drops one answer.
  impl_->drops.insert(wireName(apiName));
}

size_t TestCloud::arrivedCount(const std::string& apiName) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->arrived.find(wireName(apiName));
  return it == impl_->arrived.end() ? 0 : it->second;
}

}  // namespace vanyx::testbed
