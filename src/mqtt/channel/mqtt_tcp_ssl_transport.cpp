#include "mqtt/channel/mqtt_tcp_ssl_transport.h"

#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "mqtt/codec/core_mq_model.h"

namespace vanyx {

namespace {
}

VanyxError vanyxsdk_MQTTTCPError(const VanyxError& error) {
  return VanyxError(std::string(kVanyxMQTTTCPErrorDomain), error.code, error.message, error.userInfo);
}

std::string vanyxsdk_evaluatedTrustDomain(const TlsTrustPolicy& policy, const std::string& host) {
  return policy.domainName.empty() ? host : policy.domainName;
}

VanyxMQTTTCPSSLTransport::VanyxMQTTTCPSSLTransport(std::string host, uint16_t port,
                                                   std::shared_ptr<DispatchQueue> queue, TlsTrustPolicy trust)
    : MqttTlsTransport(std::move(host), port, std::move(queue), std::move(trust)) {}

void VanyxMQTTTCPSSLTransport::setAddressLookupEnabled(std::function<bool()> enabled) {
  std::lock_guard lock(mutex_);
  addressLookupEnabled_ = std::move(enabled);
}

std::optional<std::string> VanyxMQTTTCPSSLTransport::serverIp() const {
  std::lock_guard lock(mutex_);
  return serverIp_;
}

void VanyxMQTTTCPSSLTransport::open() {
  connectStartTime_ = Clock::wallSecondsSince1970();
  VANYX_LOGD(kVanyxMQTTChannelLogModule, "[VanyxMQTTTCPSSLTransport] open: ip={}, port={}, open:{:.0f}", host(), port(),
             connectStartTime_.load());
  // The trust policy travels with the stream: the broker's certificate is checked for
  // vanyxsdk_evaluatedTrustDomain(policy, host) before any MQTT byte is exchanged.
  MqttTlsTransport::open();
}

void VanyxMQTTTCPSSLTransport::close() {
  VANYX_LOGD(kVanyxMQTTChannelLogModule, "[VanyxMQTTTCPSSLTransport] close");
  {
    std::lock_guard lock(mutex_);
    serverIp_.reset();
  }
  MqttTlsTransport::close();
}

// The socket layer reports TCP up and then TLS up (and trusted); the first plays the input stream's opening,
// the second the output stream's, after which the transport counts as open.
void VanyxMQTTTCPSSLTransport::streamDidConnect() {
  decoderOpenTime_ = Clock::wallSecondsSince1970();
  VANYX_LOGD(kVanyxMQTTChannelLogModule, "[VanyxMQTTTCPSSLTransport] decoderDidOpen");
  lookUpAddressOnMain();
  MqttTlsTransport::streamDidConnect();
}

void VanyxMQTTTCPSSLTransport::streamDidOpen() {
  encoderOpenTime_ = Clock::wallSecondsSince1970();
  VANYX_LOGD(kVanyxMQTTChannelLogModule, "[VanyxMQTTTCPSSLTransport] encoderDidOpen");
  MqttTlsTransport::streamDidOpen();
}

void VanyxMQTTTCPSSLTransport::streamDidFail(const VanyxError& error) {
  VANYX_LOGD(kVanyxMQTTChannelLogModule, "[VanyxMQTTTCPSSLTransport] encoder:didFailWithError: {} {}", error.code, error.message);
  lookUpAddressOnMain();
  MqttTlsTransport::streamDidFail(vanyxsdk_MQTTTCPError(error));
}

void VanyxMQTTTCPSSLTransport::streamDidClose() {
  VANYX_LOGD(kVanyxMQTTChannelLogModule, "[VanyxMQTTTCPSSLTransport] decoderdidClose");
  MqttTlsTransport::streamDidClose();
}

void VanyxMQTTTCPSSLTransport::lookUpAddressOnMain() {
  std::weak_ptr<VanyxMQTTTCPSSLTransport> weak =
      std::static_pointer_cast<VanyxMQTTTCPSSLTransport>(shared_from_this());
  vanyxsdk_dispatch_async_on_main_thread([weak] {
    if (auto self = weak.lock()) self->getIPAddressFromStream();
  });
}

void VanyxMQTTTCPSSLTransport::getIPAddressFromStream() {
  std::function<bool()> enabled;
  {
    std::lock_guard lock(mutex_);
    enabled = addressLookupEnabled_;
  }
  if (!enabled || !enabled()) return;
  bool expected = false;
  if (!isGettingIP_.compare_exchange_strong(expected, true)) return;
  std::string address = peerAddress();
  if (!address.empty()) {
    if (address.find(':') != std::string::npos) {
      VANYX_LOGI(kVanyxMQTTChannelLogModule, "mqtt IPv6: {}", address);
    } else {
      VANYX_LOGI(kVanyxMQTTChannelLogModule, "mqtt IPv4: {}", address);
    }
    std::lock_guard lock(mutex_);
    serverIp_ = address;
  }
  isGettingIP_ = false;
}

}  // namespace vanyx
