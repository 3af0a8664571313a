#include "device/device_module.h"

#include "device/device_channels.h"
#include "device/device_dp_service.h"
#include "device/device_event_util.h"
#include "device/device_service.h"
#include "device/dp_event_config.h"
#include "device/dp_event_error_analysis.h"
#include "device/dp_event_helper.h"
#include "device/group/group_channels.h"
#include "device/matter_handle_service.h"
#include "device/smart_device.h"
#include "device_model/cache/beacon_online_status.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_online_rules.h"
#include "device_model/cache/product_cache_service.h"
#include "device_model/cache/ui_panel_model.h"
#include "device_model/records/device_model.h"
#include "device_model/dp/dp_standardize_service.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_util.h"
#include "lan/socket_service.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/messaging/command_filter_service.h"
#include "mqtt/messaging/connection_opening.h"
#include "mqtt/messaging/message_handle_service.h"
#include "platform/net/network_status_listener.h"
#include "sdk/smart_sdk.h"
#include "sdk/user_notifications.h"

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
  channels.mqttPublishRaw = [](const Bytes& payload, const std::string& topic, VanyxSuccessHandler success,
                               VanyxFailureError failure) {
    VanyxSmartMQTTChannel::sharedInstance().publishMessage(payload, topic, std::move(success), std::move(failure));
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

// The online rules (device records) ask the LAN, message and relay services through the channel table, read
// at each question so that the order in which subsystems register does not matter.
void wireOnlineRules() {
  auto& h = VanyxDeviceOnlineRules::hooks();
  h.hasNetwork = [] { return device_channels::hasNetwork(); };
  h.hasTcpClient = [](const std::string& devId) { return device_channels::hasTcp(devId); };
  h.hasQelCloudOnline = [](const std::string& devId) { return device_channels::hasQelCloudOnline(devId); };
  // The Matter kit's state, as the Matter store holds it.
  h.matterIsOnline = [](const std::string& devId) { return VanyxMatterHandleService::sharedInstance().isOnline(devId); };
  h.matterIsLocalOnline = [](const std::string& devId) {
    return VanyxMatterHandleService::sharedInstance().isLocalOnline(devId);
  };
  auto& records = VanyxSmartDeviceModel::hooks();
  records.matterCanControl = [](const std::string& devId) {
    return VanyxMatterHandleService::sharedInstance().canMatterControl(devId);
  };
  records.matterNodeId = [](const std::string& devId) {
    return VanyxMatterHandleService::sharedInstance().fetchNodeIdWithDevId(devId);
  };
}

// The channel table's entries served by the device model: online tables, DP code standardisation and the
// product and panel caches.
void bindDeviceModel() {
  auto& channels = vanyxDeviceChannels();
  channels.bleOnlineStatus = [](const VanyxSmartDeviceModel& model) {
    return VanyxBLEOnlineStatus::sharedInstance().onlineStatus(model);
  };
  channels.bleCloudOnlineStatus = [](const VanyxSmartDeviceModel& model) {
    return VanyxBLEOnlineStatus::sharedInstance().bLECloudOnlineStatus(model);
  };
  channels.beaconIsOnline = [](const std::string& devId) {
    return VanyxBeaconOnlineStatus::sharedInstance().isOnline(devId);
  };
  channels.standardizePublish = [](const Value& dpCodes, const VanyxSmartDeviceModel& model,
                                   std::optional<VanyxError>& error) {
    return VanyxDpStandardizeService::standardizePublishWithDpCodes(dpCodes, model, &error);
  };
  channels.cacheUIPanels = [](const Value& panels) { VanyxSmartUIPanelModel::cachePanelsFromAnswer(panels); };
  channels.updateProducts = [](const std::vector<std::shared_ptr<VanyxSmartProductModel>>& products) {
    VanyxSmartProductCacheService::sharedInstance().updateProductsWithList(products);
  };
}

// The device service the dispatcher's cloud fetches go through, made on first use.
VanyxDeviceService& deviceService() {
  static NeverDestroyed<VanyxDeviceService> service;
  return *service;
}

void installDeviceServiceHooks() {
  auto& hooks = VanyxMessageHandleService::hooks();
  hooks.getGatewaySubDeviceListWithGwId = [](const std::string& gwId, VanyxDeviceModelListSuccess success,
                                             VanyxFailureError failure) {
    deviceService().getGatewaySubDeviceListWithGwId(gwId, std::move(success), std::move(failure));
  };
  hooks.getGatewaySubDeviceInfoWithGwId = [](const std::string& gwId, const std::string& devId,
                                             VanyxDeviceModelSuccess success, VanyxFailureError failure) {
    deviceService().getGatewaySubDeviceInfoWithGwId(gwId, devId, std::move(success), std::move(failure));
  };
  hooks.updateGatewayDataFromCloud = [](const std::string& devId, const Value& userInfo,
                                        VanyxDeviceModelSuccess success, VanyxFailureError failure) {
    deviceService().updateGatewayDataFromCloud(devId, userInfo, std::move(success), std::move(failure));
  };
  hooks.getGroupProductInfoWithProductId = [](const std::string& productId, const std::string& productVersion,
                                              VanyxSuccessHandler success, VanyxFailureError failure) {
    deviceService().getGroupProductInfoWithProductId(productId, productVersion, std::move(success),
                                                     std::move(failure));
  };
  // The device object's record sync, local-key refresh and sub-device refresh, unless a test installed its own.
  if (!hooks.syncDeviceInfoWithDevId) {
    hooks.syncDeviceInfoWithDevId = [](const std::string& devId, VanyxDeviceModelSuccess success,
                                       VanyxFailureError failure) {
      VanyxSmartDevice::syncDeviceInfoWithDevId(devId, std::move(success), std::move(failure));
    };
  }
  if (!hooks.syncSubDeviceLocalKeyWithGatewayId) {
    hooks.syncSubDeviceLocalKeyWithGatewayId = [](const std::string& gwId, const Value& nodeIds,
                                                  VanyxSuccessList success, VanyxFailureError failure) {
      std::vector<std::string> ids;
      if (nodeIds.is_array()) {
        for (const auto& id : nodeIds) ids.push_back(id.is_string() ? id.get<std::string>() : id.dump());
      }
      VanyxSmartDevice::syncSubDeviceLocalKeyWithGatewayId(gwId, ids, std::move(success), std::move(failure));
    };
  }
  if (!hooks.getSubDeviceListFromCloud) {
    hooks.getSubDeviceListFromCloud = [](const std::string& devId) {
      // Fire and forget: the sub-devices land in the cache; a device that is not cached has none to fetch.
      if (auto device = VanyxSmartDevice::deviceWithDeviceId(devId)) {
        device->getSubDeviceListFromCloudWithSuccess([device](const auto&) {}, [device](const VanyxError&) {});
      }
    };
  }
  // The LAN session and BLE reachability as the device layer's channel table answers them.
  hooks.hasTcp = [](const std::string& devId) {
    auto& channels = vanyxDeviceChannels();
    return channels.hasTcp ? channels.hasTcp(devId) : false;
  };
  hooks.bleOnlineStatus = [](const VanyxSmartDeviceModel& model) {
    auto& channels = vanyxDeviceChannels();
    return channels.bleOnlineStatus ? channels.bleOnlineStatus(model) : false;
  };
  hooks.bleCloudOnlineStatus = [](const VanyxSmartDeviceModel& model) {
    auto& channels = vanyxDeviceChannels();
    return channels.bleCloudOnlineStatus ? channels.bleCloudOnlineStatus(model) : model.isWifiOnline();
  };
}

// The channel table's entries served by the LAN device service.
void bindLanService() {
  auto& channels = vanyxDeviceChannels();
  channels.hasTcp = [](const std::string& devId) { return VanyxSocketService::sharedInstance().hasTcp(devId); };
  channels.lanPublishDps = [](const std::string& gwId, const std::string& devId, const Value& dps,
                              VanyxSuccessHandler success, VanyxFailureError failure) {
    VanyxSocketService::sharedInstance().deviceDpPublish(
        gwId, devId, dps,
        [success = std::move(success)](const Value&) {
          if (success) success();
        },
        std::move(failure));
  };
  channels.lanTcpRequest = [](const std::string& devId, uint32_t type, const Value& body, VanyxSuccessDict success,
                              VanyxFailureError failure) {
    VanyxSocketService::sharedInstance().tcpRequest(devId, type, body, std::move(success), std::move(failure));
  };
  // What the LAN layer asks of the MQTT side, which it may not include: the channel's state, the duplicate
  // filter of DP reports (shared with the MQTT road under the same device id) and the sub-device local-key
  // refresh of the device service, unless a test or a later subsystem installed its own.
  auto& lanHooks = VanyxSocketService::hooks();
  lanHooks.mqttConnectState = [] { return device_channels::mqttConnectState(); };
  lanHooks.isDuplicate = [](int64_t s, const std::string& devId) {
    return VanyxCommandFilterService::sharedInstance().isDuplicate(s, devId);
  };
  if (!lanHooks.syncSubDeviceLocalKey) {
    lanHooks.syncSubDeviceLocalKey = [](const std::string& gwId, const Value& nodeIds, VanyxSuccessList success,
                                        VanyxFailureError failure) {
      auto& sync = VanyxMessageHandleService::hooks().syncSubDeviceLocalKeyWithGatewayId;
      if (!sync) {
        if (failure) failure(device_channels::missingService("no device service"));
        return;
      }
      sync(gwId, nodeIds, std::move(success), std::move(failure));
    };
  }
  if (!lanHooks.syncLocationToDevice) {
    lanHooks.syncLocationToDevice = [](const std::string& devId) {
      if (auto device = VanyxSmartDevice::deviceWithDeviceId(devId)) {
        device->syncLocationToDeviceWithSucecess([device] {}, [device](const VanyxError&) {});
      }
    };
  }
}

// The channel table's entries served by the device message service, and what the message service asks of
// the device service and the channel table.
void bindMessageServiceEntries() {
  // What the device layer asks of the message service.
  auto& channels = vanyxDeviceChannels();
  channels.publishMessage = [](const Value& message, const std::string& devId, int64_t protocol,
                               VanyxSuccessHandler success, VanyxFailureError failure) {
    VanyxMessageHandleService::sharedInstance().publishMessage(message, devId, protocol, std::move(success),
                                                               std::move(failure));
  };
  channels.publishVanyxMessage = [](const Value& payload, const std::string& devId, const std::string& topic,
                                    VanyxSuccessHandler success, VanyxFailureError failure) {
    VanyxMessageHandleService::sharedInstance().publishVanyxMessage(payload, devId, topic, std::move(success),
                                                                    std::move(failure));
  };
  channels.hasNetwork = [] { return VanyxMessageHandleService::sharedInstance().hasNetwork(); };
  channels.afterMqttConnectionOpening = [](Duration bound, std::function<void(bool boundPassed)> then) {
    VanyxMqttConnectionOpening::sharedInstance().afterOpening(bound, std::move(then));
  };
  channels.subscribeForDeviceModel = [](const std::shared_ptr<VanyxSmartDeviceModel>& model) {
    VanyxMessageHandleService::sharedInstance().subscribeForDeviceModel(model);
  };
  installDeviceServiceHooks();
}

// Every entry the device layer binds between the layers below it; installed at registration and again at
// a reset, since tests may have replaced entries with their own.
void bindLowerLayers() {
  installMqttChannel();
  wireOnlineRules();
  bindDeviceModel();
  bindLanService();
  bindMessageServiceEntries();
  vanyxsdk_bindGroupChannels();
}

}  // namespace

void vanyxsdk_registerDeviceModule() {
  bindLowerLayers();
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

void vanyxsdk_resetDeviceModule() {
  VanyxDeviceDpService::sharedInstance().clear();
  VanyxMatterHandleService::sharedInstance().clear();
  bindLowerLayers();
}

}  // namespace vanyx
