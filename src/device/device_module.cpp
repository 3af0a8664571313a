#include "device/device_module.h"

#include "account/user_notifications.h"
#include "device/device_channels.h"
#include "device/device_dp_service.h"
#include "device/device_event_util.h"
#include "device/dp_event_config.h"
#include "device/dp_event_error_analysis.h"
#include "device/dp_event_helper.h"
#include "device_model/cache/device_cache_service.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_util.h"
#include "lan/socket_service.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/messaging/message_handle_service.h"
#include "platform/net/network_status_listener.h"
#include "sdk/smart_sdk.h"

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

// What the DP event analyser reads of the phone's channels.
void installDpEventChannels() {
  auto& channels = VanyxSmartDpEventHelper::channels();
  channels.mqttConnectState = [] { return VanyxSmartMQTTChannel::sharedInstance().connectState(); };
  channels.mqttHasSubscribedTopic = [](const std::string& topic) {
    return VanyxSmartMQTTChannel::sharedInstance().hasSubscribedTopic(topic);
  };
  channels.applyMqttSwitches = [](bool pubAck, bool rev, bool backgroundAutoRec) {
    auto& mqtt = VanyxSmartMQTTChannel::sharedInstance();
    mqtt.setEventPubAckEnable(pubAck);
    mqtt.setEventRevEnable(rev);
    mqtt.setBackgroundAutoRec(backgroundAutoRec);
  };
  channels.networkStatus = [] { return VanyxNetworkStatusListener::sharedInstance().networkStatus(); };
  channels.lanGatewayCount = [] { return VanyxSocketService::sharedInstance().gatewayList().size(); };
}

// A switch of the DP event configuration; none while no configuration is loaded.
std::function<std::optional<bool>()> configSwitch(const bool& (VanyxDeviceDpEventConfig::*field)() const) {
  return [field]() -> std::optional<bool> {
    auto config = VanyxSmartDpEventHelper::sharedInstance().config();
    if (!config) return std::nullopt;
    return ((*config).*field)();
  };
}

// The LAN service's analytics and link records.
void installLanDiagnostics() {
  auto& hooks = VanyxSocketService::hooks();
  hooks.monitorUnstableLan = [](const std::string& devId, bool isConnect) {
    VanyxDpEventErrorAnalysis::sharedInstance().monitorUnstableLan(devId, isConnect);
  };
  hooks.stopMonitorLan = [] { VanyxDpEventErrorAnalysis::sharedInstance().stopMonitorLan(); };
  hooks.pipelineSuccessEvent = [](int pipelineType) {
    VanyxSmartDeviceEventUtil::successEventWithPipelineType(static_cast<uint64_t>(pipelineType));
  };
  hooks.pipelineFailedEvent = [](int pipelineType, double pv, const VanyxError& error, const Value& extendInfo) {
    VanyxSmartDeviceEventUtil::failedEventWithPipelineType(static_cast<uint64_t>(pipelineType), pv, error, extendInfo);
  };
  hooks.reportDpsEvent = [](const Value& dps, const std::shared_ptr<VanyxSmartDeviceModel>& model,
                            int communicationType, bool isPublish) {
    VanyxSmartDeviceEventUtil::reportDps(dps, model, static_cast<uint64_t>(communicationType), isPublish);
  };
  hooks.reportFailEvent = [](const std::string& devId, const Value& dps, const VanyxError& error) {
    VanyxSmartDeviceEventUtil::vanyxsdkDpBuriedReportFailWithDevId(devId, std::nullopt, dps, error);
  };
  hooks.lanEvent = [](std::string_view event, const Value& attribute) {
    if (event == "lan_connected") {
      VanyxSmartDeviceEventUtil::vanyxsdkLanConnectedEventWithAttribute(attribute);
    } else if (event == "lan_control") {
      VanyxSmartDeviceEventUtil::vanyxsdkLanControlEventWithAttribute(attribute);
    }
  };
  hooks.isMakersApp = [] {
    const std::string appKey = VanyxSmartSDK::sharedInstance().appKey();
    return VanyxSDKUtil::isVanyxApp(appKey) || VanyxSDKUtil::isHalvine(appKey);
  };
}

// The device caches' configuration switches and rejected reports.
void installCacheDiagnostics() {
  auto& hooks = VanyxDeviceCacheService::hooks();
  hooks.dpOverwriteConfig = configSwitch(&VanyxDeviceDpEventConfig::enable_dp_overwrite);
  hooks.onlineOverwriteConfig = configSwitch(&VanyxDeviceDpEventConfig::enable_online_overwrite);
  hooks.connectReportConfig = configSwitch(&VanyxDeviceDpEventConfig::enable_connect_report);
  hooks.reportFilterFailure = [](const std::string& devId, const Value& dps, const VanyxError& error) {
    VanyxSmartDeviceEventUtil::vanyxsdkDpBuriedReportFailWithDevId(devId, std::nullopt, dps, error);
  };
  VanyxMessageHandleService::hooks().dpBuriedReportFail = [](const std::string& devId,
                                                             const std::optional<std::string>& groupId,
                                                             const Value& dps, const VanyxError& error) {
    VanyxSmartDeviceEventUtil::vanyxsdkDpBuriedReportFailWithDevId(devId, groupId, dps, error);
  };
}

}  // namespace

void vanyxsdk_registerDeviceModule() {
  installMqttChannel();
  installDpEventChannels();
  installLanDiagnostics();
  installCacheDiagnostics();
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
