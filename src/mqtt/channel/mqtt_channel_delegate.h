// Observers of the cloud MQTT channel. Every operation is optional (default: nothing).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/bytes.h"
#include "foundation/error.h"
#include "platform/mqtt/mqtt_session.h"

namespace vanyx {

class VanyxSmartMQTTChannel;
class VanyxSmartMQTTConfigModel;
class VanyxSmartResponseMessageModel;

class VanyxSmartMQTTChannelDelegate {
 public:
  virtual ~VanyxSmartMQTTChannelDelegate() = default;

  // After every connection event: the new session status (a `MqttSessionStatus`: MqttSessionStatusConnected
  // and the others) and the event's error, if any.
  virtual void mqttChannelConnectState(VanyxSmartMQTTChannel& /*channel*/, int /*state*/,
                                       const std::optional<VanyxError>& /*error*/) {}
  // A received and decoded message.
  virtual void mqttChannelDidReceiveMessage(VanyxSmartMQTTChannel& /*channel*/,
                                            const std::shared_ptr<VanyxSmartResponseMessageModel>& /*message*/,
                                            const std::string& /*topic*/) {}
  // Every received payload, before decoding.
  virtual void mqttChannelDidReceiveOriginData(VanyxSmartMQTTChannel& /*channel*/, const Bytes& /*data*/,
                                               const std::string& /*topic*/) {}
  // Asked before a reconnection: a model to use instead of the current one, or none.
  virtual std::shared_ptr<VanyxSmartMQTTConfigModel> mqttChannelWillReconnectAndChangeConfig(
      VanyxSmartMQTTChannel& /*channel*/) {
    return nullptr;
  }
  // The broker host whose resolved address failed.
  virtual void degradeHost(const std::string& /*host*/) {}
};

// Asked to refresh a device's record before its topic is subscribed.
class VanyxSmartMQTTSubscribeCorrectProtocol {
 public:
  virtual ~VanyxSmartMQTTSubscribeCorrectProtocol() = default;
  virtual void correctDeviceInfo(const std::string& devId) = 0;
};

}  // namespace vanyx
