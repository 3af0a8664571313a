#include "device/single_transfer.h"

#include "device/device_channels.h"
#include "lan/lan_message_model.h"
#include "mqtt/messaging/mqtt_message_model.h"
#include "foundation/value_convert.h"
#include "lan/socket_service.h"

namespace vanyx {

VanyxSmartSingleTransfer::VanyxSmartSingleTransfer() {
  observer_ = NotificationCenter::defaultCenter().addObserver(std::string(kNotificationMQTTDataChannel),
                                                              [this](const Notification& n) { dataChannelUpdate(n); });
}

void VanyxSmartSingleTransfer::dataMqttStateChange(bool connected) {
  auto d = delegate_.lock();
  if (d && d->wantsConnectState()) d->didUpdateConnectState(*this, connected ? 1 : 2);
}

void VanyxSmartSingleTransfer::startConnect() { dataMqttStateChange(isConnected()); }

bool VanyxSmartSingleTransfer::isConnected() const { return device_channels::mqttConnected(); }

void VanyxSmartSingleTransfer::subscribeDeviceWithDevId(const std::string& devId) {
  if (auto& subscribe = vanyxDeviceChannels().mqttSubscribe) subscribe("m/m/i/" + devId, Value::object(), nullptr, nullptr);
}

void VanyxSmartSingleTransfer::unsubscribeDeviceWithDevId(const std::string& devId) {
  if (auto& unsubscribe = vanyxDeviceChannels().mqttUnsubscribe) unsubscribe("m/m/i/" + devId, nullptr, nullptr);
}

void VanyxSmartSingleTransfer::dataChannelUpdate(const Notification& n) {
  if (!n.object.is_object()) return;
  auto d = delegate_.lock();
  if (!d) return;
  d->didReciveDataWithDevId(*this, vanyxsdk_toString(n.object.value("gwId", Value())), n.object.value("data", Value()));
}

void VanyxSmartSocketConfig::registWithUniversal(bool universal, const std::string& uid,
                                                 const std::optional<std::string>& configKey,
                                                 const std::optional<std::string>& broadcastKey,
                                                 const std::optional<std::string>& sendKey) {
  VanyxSocketService::sharedInstance().registWithUniversal(universal, uid, configKey, broadcastKey, sendKey);
}

void VanyxSmartSocketConfig::stop() { VanyxSocketService::sharedInstance().stop(); }

}  // namespace vanyx
