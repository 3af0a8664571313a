// VanyxMQTTTCPSSLTransport: the TLS socket transport of the MQTT client with the channel's own work around
// each stage: it times the connection (open, TCP up, TLS up), learns the broker's address for analytics,
// and hands every failure on in the domain "com.vanyx.mqtt.tcp". TLS is always on; the broker is verified
// with the session's trust policy, whose domainName (the broker host) is checked even when the transport
// connects to a resolved address.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mqtt/mqtt_transport.h"

namespace vanyx {

// Socket and TLS failures of the broker connection. Codes are the BSD numbers the SDK matches on (61
// connection refused, 60 timed out, 57 not connected, 50 network down, 51 network unreachable; Linux's
// errno values are mapped to them by platform/net) and -9807 for a broker that failed the trust evaluation.
inline constexpr std::string_view kVanyxMQTTTCPErrorDomain = "com.vanyx.mqtt.tcp";
inline constexpr std::string_view VanyxMQTTTCPErrorDomain = kVanyxMQTTTCPErrorDomain;

// The same error in kVanyxMQTTTCPErrorDomain: code, message and user information kept.
VanyxError vanyxsdk_MQTTTCPError(const VanyxError& error);

// The name a broker certificate must be valid for: the policy's domainName when it is not empty, else the
// host that was connected to.
std::string vanyxsdk_evaluatedTrustDomain(const TlsTrustPolicy& policy, const std::string& host);

class VanyxMQTTTCPSSLTransport : public MqttTlsTransport {
 public:
  // `host` is the resolved address when there is one, else the broker host name.
  VanyxMQTTTCPSSLTransport(std::string host, uint16_t port, std::shared_ptr<DispatchQueue> queue,
                           TlsTrustPolicy trust);

  void open() override;
  void close() override;

  // Seconds since 1970 (0 until set): open() began, TCP came up, TLS came up and the broker was trusted.
  double connectStartTime() const { return connectStartTime_.load(); }
  double decoderOpenTime() const { return decoderOpenTime_.load(); }
  double encoderOpenTime() const { return encoderOpenTime_.load(); }
  // The broker's address as learnt from the socket; none until learnt and after close().
  std::optional<std::string> serverIp() const;
  bool isGettingIP() const { return isGettingIP_.load(); }
  // Whether the broker's address is looked up at all (the channel's eventPubAckEnable, read when needed).
  void setAddressLookupEnabled(std::function<bool()> enabled);

  // Looks up the broker's address from the socket, on the main thread (see serverIp()).
  void getIPAddressFromStream();

 protected:
  void streamDidConnect() override;
  void streamDidOpen() override;
  void streamDidFail(const VanyxError& error) override;
  void streamDidClose() override;

 private:
  void lookUpAddressOnMain();

  std::atomic<double> connectStartTime_{0};
  std::atomic<double> decoderOpenTime_{0};
  std::atomic<double> encoderOpenTime_{0};
  std::atomic<bool> isGettingIP_{false};
  mutable std::mutex mutex_;  // guards serverIp_ and addressLookupEnabled_
  std::optional<std::string> serverIp_;
  std::function<bool()> addressLookupEnabled_;
};

}  // namespace vanyx
