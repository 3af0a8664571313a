// VanyxSmartMbedTLS: a TLS-PSK session over one TCP connection, on mbedTLS. The phone opens the TCP
// connection to a device (normally on the device's own hotspot) and then takes the TLS server role; the
// device is the TLS client and must present the expected identity and pre-shared key.
//
// Threads: three serial queues run the work ("vanyx.smart.mbedtls.handshake", "...readQueue",
// "...writeQueue"). Delegate events arrive on the main queue, except mbedTLSDidBeginning (synchronously in
// initTcpClientWithHost), mbedTLSDidEnding (synchronously in closeAllTcpClient) and
// mbedTLSDidWriteFailedWithData (on the write queue).
//
// Beyond the plain protocol, the object bounds every wait: the TCP connect, the handshake and each read
// end after the time-outs of its settings (on the SDK clock). closeAllTcpClient ends any waiting read or
// write at once, and from then on no event of that session reaches the delegate.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/error.h"

namespace vanyx {

class DispatchQueue;
class MbedTLSSession;
class VanyxSmartMbedTLS;

inline constexpr std::string_view kVanyxSmartMbedTLSErrorDomain = "VanyxSmartMbedTLSErrorDomain";

enum VanyxSmartMbedTLSErrorCode : int64_t {
  VanyxSmartMbedTLSErrorRandom = 5,           // mbedtls_ctr_drbg_seed
  VanyxSmartMbedTLSErrorConfig = 6,           // mbedtls_ssl_config_defaults
  VanyxSmartMbedTLSErrorSetup = 7,            // setting up the TLS context over the socket
  VanyxSmartMbedTLSErrorConnect = 8,          // the TCP connection (refused, unreachable, timed out)
  VanyxSmartMbedTLSErrorCertificates = 9,     // the certificate chain does not parse
  VanyxSmartMbedTLSErrorOwnCertificate = 10,  // mbedtls_ssl_conf_own_cert
  VanyxSmartMbedTLSErrorPsk = 11,             // mbedtls_ssl_conf_psk
  VanyxSmartMbedTLSErrorHandshake = 12,       // the handshake (wrong key or identity, time-out, ...)
  VanyxSmartMbedTLSErrorWrite = 13,
  VanyxSmartMbedTLSErrorRead = 14,
  VanyxSmartMbedTLSErrorKeyPair = 16,         // the private key does not parse
};

// The port of device hotspots' TLS service, for callers that take no port.
inline constexpr std::string_view kVanyxSmartMbedTLSDefaultPort = "6668";

// What a host may configure. The defaults keep the values devices expect.
struct VanyxSmartMbedTLSSettings {
  // The pre-shared key and identity devices use when the caller has none of its own.
  Bytes defaultPsk{'8', '7', '0', '2', '1', '9'};
  std::string defaultPskIdentity = "vbo_urjfiewv";
  // With certificates enabled: the PEM chain (own certificate first, then its CAs) and the PEM private key
  // installed as CA chain and own certificate. Empty: nothing is installed and that step is skipped.
  std::string certificateChainPem;
  std::string privateKeyPem;
  // Bounds on waiting for the TCP connection, the handshake and each read; zero or less waits forever.
  Duration connectTimeout = std::chrono::seconds(15);
  Duration handshakeTimeout = std::chrono::seconds(30);
  Duration readTimeout = std::chrono::minutes(10);
};

// Session events. All optional; each passes the session object first.
class VanyxSmartMbedTLSDelegate {
 public:
  virtual ~VanyxSmartMbedTLSDelegate() = default;
  virtual void mbedTLSDidBeginning(VanyxSmartMbedTLS& /*tls*/) {}
  virtual void mbedTLSDidEnding(VanyxSmartMbedTLS& /*tls*/) {}
  virtual void mbedTLSDidConnected(VanyxSmartMbedTLS& /*tls*/) {}
  virtual void mbedTLSDidCloseWithError(VanyxSmartMbedTLS& /*tls*/, const VanyxError& /*error*/) {}
  virtual void mbedTLSDidHandshake(VanyxSmartMbedTLS& /*tls*/) {}
  virtual void mbedTLSDidWrite(VanyxSmartMbedTLS& /*tls*/) {}
  virtual void mbedTLSDidWriteFailedWithData(VanyxSmartMbedTLS& /*tls*/, const Bytes& /*data*/) {}
  virtual void mbedTLSDidReceiveData(VanyxSmartMbedTLS& /*tls*/, const Bytes& /*data*/) {}
  virtual void mbedTLSDidReceiveFailedWithError(VanyxSmartMbedTLS& /*tls*/, const VanyxError& /*error*/) {}
};

class VanyxSmartMbedTLS : public std::enable_shared_from_this<VanyxSmartMbedTLS> {
 public:
  // The object must live in a shared_ptr: its queued work refers back to it weakly.
  static std::shared_ptr<VanyxSmartMbedTLS> create();
  ~VanyxSmartMbedTLS();
  VanyxSmartMbedTLS(const VanyxSmartMbedTLS&) = delete;
  VanyxSmartMbedTLS& operator=(const VanyxSmartMbedTLS&) = delete;

  // The settings new objects start with (process-wide), and this object's own.
  static VanyxSmartMbedTLSSettings defaultSettings();
  static void setDefaultSettings(VanyxSmartMbedTLSSettings settings);
  VanyxSmartMbedTLSSettings settings() const;
  void setSettings(VanyxSmartMbedTLSSettings settings);

  std::shared_ptr<VanyxSmartMbedTLSDelegate> delegate() const;
  void setDelegate(std::weak_ptr<VanyxSmartMbedTLSDelegate> delegate);
  // Text kept for callers (the device's protocol version); the object itself does not read it.
  std::string lpv() const;
  void setLpv(std::string lpv);
  // With true, each connection first loads the configured certificate chain and key (see the settings).
  bool enableCertificates() const;
  void setEnableCertificates(bool enable);

  // Reports mbedTLSDidBeginning at once, then on the handshake queue starts a new session: loads the
  // certificates when enabled (a chain that does not parse fails with 9, a key with 16) and opens the TCP
  // connection to host:port (failing with 8). On failure the session is closed (mbedTLSDidCloseWithError
  // on the main queue) and `failure` runs on the handshake queue; on success mbedTLSDidConnected goes to
  // the main queue and `success` runs on the handshake queue. A session still open is closed first
  // without further events.
  void initTcpClientWithHost(const std::string& host, const std::string& port, VanyxSuccessHandler success,
                             VanyxFailureError failure);

  // On the handshake queue: sets up the TLS server with the key and the identity's UTF-8 bytes and runs
  // the handshake (codes 5, 6, 10, 11, 7, 12 for the failing step). Failure closes the session
  // (mbedTLSDidCloseWithError); success reports mbedTLSDidHandshake, both on the main queue. Ignored
  // when no session is connected.
  void startHandshakeWithPers(const std::string& pers, const Bytes& psk, const std::string& pskIdentity);

  // Queues one read on the read queue: up to 65,534 bytes of application data go to
  // mbedTLSDidReceiveData. A failure (code 14: peer close, dropped connection, time-out) closes the
  // session and reports mbedTLSDidCloseWithError, then mbedTLSDidReceiveFailedWithError. A peer's close
  // notification is answered with ours. Ignored when there is no session.
  void startReceiveData();

  // Writes all bytes on the write queue. Success: mbedTLSDidWrite, then `success`, on the main queue.
  // Failure (code 13): the session is closed (mbedTLSDidCloseWithError on the main queue), then
  // mbedTLSDidWriteFailedWithData and `failure` run on the write queue. Missing bytes call `failure` at
  // once (code 13). Without an open session `failure` runs with code 13 and the delegate hears nothing.
  // `type` is not used.
  void sendTLSDataWithType(uint32_t type, const std::optional<Bytes>& data, VanyxSuccessHandler success,
                           VanyxFailureError failure);
  void sendTLSDataWithType(uint32_t type, const std::optional<Bytes>& data);

  // True while the current session's TCP connection stands (from the connect until the session closes).
  bool hasTcpConnection() const;

  // Closes the current session (ends its waits, closes the socket, frees its TLS state), drops it so that
  // the next use starts a new one, and reports mbedTLSDidEnding synchronously. No effect without a session.
  void closeAllTcpClient();

  // PBKDF2-HMAC-SHA-256 over the UTF-8 bytes of the password and salt; no value when it fails.
  static std::optional<Bytes> genPSKKeyWithPwd(std::string_view password, std::string_view salt,
                                               uint32_t iterations, uint32_t keyLength);

 private:
  using Event = std::function<void(VanyxSmartMbedTLSDelegate&, VanyxSmartMbedTLS&)>;

  VanyxSmartMbedTLS();
  std::shared_ptr<MbedTLSSession> currentSession() const;
  // Posts a delegate event of `session` to the main queue; dropped there if the owner has closed it.
  void post(const std::shared_ptr<MbedTLSSession>& session, Event event);
  // Closes `session` after a failure of its own and reports the error (and a receive failure after it when
  // asked), in one main-queue task. False when the session was already closed.
  bool failSession(const std::shared_ptr<MbedTLSSession>& session, const VanyxError& error, bool receiveFailed);
  TimerHandle armTimeout(const std::shared_ptr<MbedTLSSession>& session, Duration timeout) const;

  std::shared_ptr<DispatchQueue> handshakeQueue_;
  std::shared_ptr<DispatchQueue> readQueue_;
  std::shared_ptr<DispatchQueue> writeQueue_;

  mutable std::mutex mutex_;  // guards the fields below
  std::weak_ptr<VanyxSmartMbedTLSDelegate> delegate_;
  std::string lpv_;
  bool enableCertificates_ = false;
  VanyxSmartMbedTLSSettings settings_;
  std::shared_ptr<MbedTLSSession> session_;  // the current session; null before the first use and after a close
};

}  // namespace vanyx
