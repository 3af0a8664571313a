// FirmwareFiles: the download side of the test cloud's firmware world. Serves GET "/firmware/<name>" over
// TLS on loopback (a certificate of the test PKI for its host name, or one signed by a CA nothing trusts),
// with switches that make a download go wrong the ways a real one can. PlainHttpListener is a loopback TCP
// listener that only counts the connections it accepts (an "http://" download must never reach it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace httplib {
class SSLServer;
}

namespace vanyx::testbed {

class FirmwareFiles {
 public:
  enum class Mode {
    Normal,
    WrongBytes,        // the file with its first byte flipped
    CutShort,          // announces the whole length, sends half, closes
    Huge,              // announces and streams `hugeBytes`
    HugeChunked,       // streams `hugeBytes` without a Content-Length
    Slow,              // sends a first block, then holds until releaseSlow() or the client leaves
    NotFound,          // 404
    RedirectToHttp,    // 302 to "http://" of the same path
  };

  // `trusted`: a certificate of the test CA (else of a CA nothing trusts).
  explicit FirmwareFiles(bool trusted = true, std::string hostName = "files.test.vanyx.example");
  ~FirmwareFiles();
  FirmwareFiles(const FirmwareFiles&) = delete;
  FirmwareFiles& operator=(const FirmwareFiles&) = delete;

  // Points the SDK's shared HTTP session at this server's host name (the test CA is trusted by the cloud's
  // configuration already).
  void configureSdk() const;
  uint16_t port() const { return port_; }
  std::string url(const std::string& name) const;

  void addFile(const std::string& name, Bytes data);
  // A firmware record for the file: "type", "url", "md5" (lower-case hex), "fileSize", "version",
  // "upgradeStatus" 1.
  Value record(const std::string& name, int64_t type) const;

  void setMode(Mode mode);
  void setHugeBytes(size_t bytes);
  void releaseSlow();

  size_t requestCount() const { return requests_; }
  // Body bytes handed to the socket, over all requests.
  size_t bytesSent() const { return bytesSent_; }
  // Slow answers that ended because the client left.
  size_t abandonedSlow() const { return abandonedSlow_; }

 private:
  std::string hostName_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool slowReleased_ = false;
  bool stopping_ = false;
  std::map<std::string, Bytes> files_;
  Mode mode_ = Mode::Normal;
  size_t hugeBytes_ = size_t{64} << 20;
  std::atomic<size_t> requests_{0};
  std::atomic<size_t> bytesSent_{0};
  std::atomic<size_t> abandonedSlow_{0};
};

class PlainHttpListener {
 public:
  PlainHttpListener();
  ~PlainHttpListener();
  PlainHttpListener(const PlainHttpListener&) = delete;
  PlainHttpListener& operator=(const PlainHttpListener&) = delete;
  uint16_t port() const { return port_; }
  size_t connectionCount() const { return connections_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> connections_{0};
  std::thread thread_;
};

}  // namespace vanyx::testbed
