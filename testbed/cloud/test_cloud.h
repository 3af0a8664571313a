// TestCloud: the HTTPS cloud of the testbed, on 127.0.0.1 and a free port, with a certificate of the test CA
// for its host name. It checks every request's signature as the cloud does, answers the JSON envelope, routes
// calls by wire API name and version to handlers that a test registers, answers batch calls member by member,
// serves the time API and the HTTP DNS answer, and records every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx::testbed {

// The SDK's name of an API that arrived under its wire name ("halvine.x" -> "vanyx.x").
inline std::string sdkApiName(std::string name) {
  if (name.rfind("halvine.", 0) == 0) name.replace(0, 8, "vanyx.");
  return name;
}

// One call as the cloud saw it.
struct CloudCall {
  std::string apiName;  // wire name ("halvine.m.x")
  std::string version;
  Value postData;                            // parsed "postData", null when none
  std::map<std::string, std::string> query;  // every parameter but "postData" (common ones and get data)
  bool signatureValid = false;
  bool batchMember = false;
};

// A handler's answer.
struct CloudReply {
  bool success = true;
  Value result;  // null: the envelope has no "result"
  std::string errorCode;
  std::string errorMsg;
  Value extra;                     // entries added to the envelope (or batch item)
  std::optional<Value> rawAnswer;  // answered as the whole body instead of an envelope
  // Bytes answered as they are instead of any JSON (an HTML error page, a cut answer, a compressed body),
  // with their content type and, when not empty, their Content-Encoding header.
  std::optional<std::string> rawBytes;
  std::string contentType = "application/json";
  std::string contentEncoding;

  static CloudReply ok(Value result = Value());
  static CloudReply fail(std::string code, std::string message = "");
  static CloudReply raw(Value body);
  static CloudReply bytes(std::string body, std::string contentType, std::string contentEncoding = "");
};

class TestCloud {
 public:
  struct Options {
    std::string hostName = "api.test.vanyx.example";
    uint16_t port = 0;  // 0: a free port
    std::string appKey = "testappkey";
    std::string appSecret = "test-app-secret";
    std::string bundleId = "com.vanyx.example";
    // A host's own credential image (made with vanyx-credential-image for appKey and bundleId, sealed with
    // appSecret): the cloud verifies signatures with its secret and serves it. Empty: the cloud makes one.
    std::string hostImage;
    // How far a request's "time" may be from the cloud clock before it is refused with TIME_VALIDATE_FAILED.
    std::chrono::seconds timeWindow{300};
    // How long an idle kept-alive connection stays open. Stopping the cloud waits for its idle connections,
    // so tests keep this short.
    std::chrono::seconds keepAliveTimeout{1};
  };
  using Handler = std::function<CloudReply(const CloudCall& call)>;

  // Starts serving at once. Writes a credential image for the options into a temporary directory.
  explicit TestCloud(Options options);
  TestCloud();
  ~TestCloud();
  TestCloud(const TestCloud&) = delete;
  TestCloud& operator=(const TestCloud&) = delete;

  const Options& options() const;
  uint16_t port() const;
  // "<hostName>:<port>": the API host (and HTTP DNS host) to configure.
  std::string apiHost() const;
  // The credential image the SDK must start with, and the image secret inside it.
  std::string credentialImagePath() const;
  // The LAN discovery key the credential image carries (devices of a test world broadcast under it).
  static constexpr const char* kBroadcastKey = "testBroadcastKey";
  const Bytes& imageSecret() const;

  // Points the SDK's shared HTTP session, cloud environment and signing core at this cloud.
  // Answers false when the SDK refused the credential image.
  bool configureSdk() const;

  // Routes (wire or SDK API name, version) to a handler, replacing the built-in one of the time and batch
  // APIs when given their names.
  void on(const std::string& apiName, const std::string& version, Handler handler);
  // Object storage: every PUT to "/storage/<name>" is kept and answered with the status set here (200 by
  // default), as a signed upload address would be.
  struct StoredUpload {
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };
  void setStorageStatus(int status);
  std::vector<StoredUpload> storedUploads() const;

  // Rearranges the items of every batch answer before it is sent (null: cloud order, the order asked).
  void setBatchAnswerOrder(std::function<void(Value& items)> reorder);
  std::vector<CloudCall> calls() const;
  std::vector<CloudCall> callsTo(const std::string& apiName) const;
  void clearCalls();

  // The HTTP DNS answer for a host (GET /v1/resolve?hosts=a,b).
  void setDnsAnswer(const std::string& host, std::vector<std::string> addresses, int ttlSeconds = 300);
  // The cloud's clock runs this far ahead of the machine's.
  void setClockOffset(std::chrono::seconds offset);
  // How far a request's "time" may lie from the cloud's clock before "TIME_VALIDATE_FAILED".
  void setTimeWindow(std::chrono::seconds window);

  // Holds the answers to calls of `apiName` until releaseHeld() (or the cloud stops).
  void hold(const std::string& apiName);
  void releaseHeld();
  // Waits before answering calls of `apiName`.
  void delay(const std::string& apiName, std::chrono::milliseconds delay);
  // Closes the connection of the next call of `apiName` after the headers, without a body.
  void dropNext(const std::string& apiName);
  // Number of calls of `apiName` that reached a handler (held ones included).
  size_t arrivedCount(const std::string& apiName) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vanyx::testbed
