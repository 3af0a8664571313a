#include "device/device_module.h"

#include "account/user_notifications.h"
#include "device/device_channels.h"
#include "device/device_dp_service.h"
#include "device_model/cache/device_cache_service.h"
#include "foundation/notification_center.h"
#include "mqtt/channel/mqtt_channel.h"

namespace vanyx {

namespace {

// The MQTT channel as the device layer reads it: its state, its subscriptions and app topics.
void installMqttChannel() {
  auto& channels = vanyxDeviceChannels();
  channels.mqttConnectState = [] { return VanyxSmartMQTTChannel::sharedInstance().connectState(); };
  channels.mqttHasSubscribedTopic = [](const std::string& topic) {
    return VanyxSmartMQTTChannel::sharedInstance().hasSubscribedTopic(topic);
  };
  channels.mqttSubscribe = [](const std::string& topic, const Value& devInfo, VanyxSuccessHandler success,
                              VanyxFailureError failure) {
    VanyxSmartMQTTChannel::sharedInstance().subscribeToTopic(topic, devInfo, std::move(success), std::move(failure));
  };
  channels.mqttUnsubscribe = [](const std::string& topic, VanyxSuccessHandler success, VanyxFailureError failure) {
    VanyxSmartMQTTChannel::sharedInstance().unsubscribeToTopic(topic, std::move(success), std::move(failure));
  };
}

}  // namespace

void vanyxsdk_registerDeviceModule() {
  installMqttChannel();
  // A device the cloud reports offline (1505) is marked so in the device cache, its sub-devices following.
  vanyxDeviceChannels().markCloudOffline = [](const std::string& devId) {
    VanyxDeviceCacheService::sharedInstance().updateGatewayOnline(devId, false);
  };
  VanyxDeviceCacheService::hooks().saveDps = [](const std::string& devId, const Value& dps) {
    VanyxDeviceDpService::sharedInstance().saveDpsWithDevId(devId, dps);
  };
  // The stored values belong to the signed-out user's devices.
  static ObserverToken logout = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationLogout), [](const Notification&) { VanyxDeviceDpService::sharedInstance().clear(); });
}

void vanyxsdk_resetDeviceModule() { VanyxDeviceDpService::sharedInstance().clear(); }

}  // namespace vanyx
