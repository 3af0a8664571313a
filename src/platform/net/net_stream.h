// Asynchronous TCP and TLS byte streams. The sockets run on the SDK's one network thread; every event is
// handed to the owner's dispatch queue. Nothing outside platform/net sees the socket library.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/error.h"

namespace vanyx {

class DispatchQueue;

// Errors of the socket layer. Socket codes are given as the BSD numbers the rest of the SDK matches on
// (61 refused, 60 timed out, 57 not connected, 54 reset, 50 network down, 51 network unreachable, ...), so
// the same number means the same thing on every platform the SDK runs on.
inline constexpr std::string_view kVanyxNetErrorDomain = "com.vanyx.net";
inline constexpr int64_t kVanyxNetErrorNetDown = 50;
inline constexpr int64_t kVanyxNetErrorNetUnreachable = 51;
inline constexpr int64_t kVanyxNetErrorConnectionReset = 54;
inline constexpr int64_t kVanyxNetErrorNotConnected = 57;
inline constexpr int64_t kVanyxNetErrorTimedOut = 60;
inline constexpr int64_t kVanyxNetErrorConnectionRefused = 61;
inline constexpr int64_t kVanyxNetErrorHostUnreachable = 65;
// The host name could not be resolved.
inline constexpr int64_t kVanyxNetErrorHostNotFound = 8;
// The server's certificate failed the trust evaluation (chain or name).
inline constexpr int64_t kVanyxNetErrorServerTrust = -9807;
inline constexpr std::string_view kVanyxNetErrorServerTrustMessage =
    "Unable to apply security policy, the SSL connection is insecure!";
// Any other TLS failure (handshake, protocol, bad local trust settings).
inline constexpr int64_t kVanyxNetErrorTls = -9800;

// Maps a Linux errno value to the BSD number above (unknown values pass through).
int64_t vanyxNetCodeFromErrno(int linuxErrno);

// How a TLS client decides whether to trust a server. There is deliberately no way to switch checking off.
struct TlsTrustPolicy {
  // Trust the operating system's certificate store.
  bool useSystemTrustStore = true;
  // Further PEM files of trust anchors that the host adds.
  std::vector<std::string> caFiles;
  // The name the server's certificate must be valid for. Empty: the host that was connected to (a DNS
  // name or an IP literal). Set it when connecting to a resolved address of a named server.
  std::string domainName;
};

struct NetStreamOptions {
  std::string host;  // DNS name or IP literal to connect to
  uint16_t port = 0;
  bool tls = false;
  TlsTrustPolicy trust;  // used when tls is on
  // Time-outs on the SDK clock; zero switches one off. The connect time-out covers resolving, TCP and the
  // TLS handshake; the read time-out fires when nothing arrived for that long; the write time-out when a
  // write did not complete in time.
  Duration connectTimeout = std::chrono::seconds(30);
  Duration readTimeout = Duration::zero();
  Duration writeTimeout = std::chrono::seconds(30);
};

// Events of one stream, each run on the owner's queue. After `failed` or `closed` no further event comes.
struct NetStreamEvents {
  std::function<void()> connected;                 // TCP is up (TLS not yet negotiated)
  std::function<void()> opened;                    // ready for data: TLS negotiated and the server trusted
  std::function<void(const Bytes&)> received;      // bytes in arrival order
  std::function<void(const VanyxError&)> failed;   // connect, trust, read, write or time-out failure
  std::function<void()> closed;                    // the peer ended the stream
};

class NetStream {
 public:
  static std::shared_ptr<NetStream> create(NetStreamOptions options, std::shared_ptr<DispatchQueue> queue);

  virtual ~NetStream() = default;
  // Starts connecting. Called once.
  virtual void open(NetStreamEvents events) = 0;
  // Queues bytes for writing, in order. Writes before `opened` wait for it.
  virtual void write(Bytes data) = 0;
  // Closes the socket. No event is delivered after close() returns. Safe from any thread, more than once.
  virtual void close() = 0;
  // The connected peer's address ("127.0.0.1", "::1"); empty before TCP is up.
  virtual std::string peerAddress() const = 0;
  virtual uint16_t peerPort() const = 0;
  virtual const NetStreamOptions& options() const = 0;
};

}  // namespace vanyx
