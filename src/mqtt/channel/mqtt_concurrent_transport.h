// VanyxMQTTConcurrentTransport: the transport the channel hands to every new MQTT session. It races its
// inner transports and keeps the first that opens (or fails); in this system there is one inner transport,
// the TCP/TLS one, so the race is decided by it. One object serves one session.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/mqtt/mqtt_transport.h"

namespace vanyx {

class DispatchQueue;
class VanyxMQTTEventUtil;
class VanyxMQTTTCPSSLTransport;
class VanyxSmartMQTTConfigModel;

class VanyxMQTTConcurrentTransport : public MqttTransport, public MqttTransportDelegate {
 public:
  // Builds the inner TCP/TLS transport to the configuration's `mbIp` when it has one, else to `mbHost`, on
  // the configuration's port, with TLS whatever `useSSL` says. `trust` carries the broker host as its
  // domainName. `recorder` (may be empty) hears of a transport that lost the race.
  static std::shared_ptr<VanyxMQTTConcurrentTransport> initWithConfig(
      std::shared_ptr<const VanyxSmartMQTTConfigModel> config, std::shared_ptr<DispatchQueue> queue,
      TlsTrustPolicy trust, bool useQuic, std::weak_ptr<VanyxMQTTEventUtil> recorder = {});

  void open() override;
  // Closes the inner transport; runs on the queue (at once when already there, else waiting for it).
  void close() override;
  // Through the deciding inner transport; false when none decided yet.
  bool send(const Bytes& frames) override;
  // The deciding inner transport's; empty and 0 when none decided.
  std::string host() const override;
  uint16_t port() const override;

  const std::shared_ptr<VanyxMQTTTCPSSLTransport>& tcpTransport() const { return tcpTransport_; }
  // The inner transport that decided the race, or null.
  std::shared_ptr<MqttTransport> transport() const;
  const std::shared_ptr<const VanyxSmartMQTTConfigModel>& config() const { return config_; }
  bool useQuic() const { return useQuic_; }

  // Callbacks of the inner transports, on the queue.
  void mqttTransportDidOpen(MqttTransport& inner) override;
  void mqttTransportDidFail(MqttTransport& inner, const VanyxError& error) override;
  void mqttTransportDidClose(MqttTransport& inner) override;
  void mqttTransportDidReceive(MqttTransport& inner, const Bytes& data) override;

 private:
  VanyxMQTTConcurrentTransport(std::shared_ptr<const VanyxSmartMQTTConfigModel> config,
                               std::shared_ptr<DispatchQueue> queue, TlsTrustPolicy trust, bool useQuic,
                               std::weak_ptr<VanyxMQTTEventUtil> recorder);
  void closeNow();

  const std::shared_ptr<const VanyxSmartMQTTConfigModel> config_;
  const std::shared_ptr<DispatchQueue> queue_;
  const bool useQuic_;
  const std::weak_ptr<VanyxMQTTEventUtil> recorder_;
  std::shared_ptr<VanyxMQTTTCPSSLTransport> tcpTransport_;
  mutable std::mutex mutex_;
  std::weak_ptr<MqttTransport> transport_;  // the deciding inner transport
};

}  // namespace vanyx
