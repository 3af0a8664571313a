#include "device/device_module.h"

#include "device/device_channels.h"
#include "device/device_dp_service.h"
#include "device/device_service.h"
#include "device_model/cache/beacon_online_status.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_online_rules.h"
#include "device_model/cache/product_cache_service.h"
#include "device_model/cache/ui_panel_model.h"
#include "device_model/dp/dp_standardize_service.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "lan/socket_service.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/messaging/command_filter_service.h"
#include "mqtt/messaging/message_handle_service.h"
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
}

// The online rules (device records) ask the LAN, message and relay services through the channel table, read
// at each question so that the order in which subsystems register does not matter.
void wireOnlineRules() {
  auto& h = VanyxDeviceOnlineRules::hooks();
  h.hasNetwork = [] { return device_channels::hasNetwork(); };
  h.hasTcpClient = [](const std::string& devId) { return device_channels::hasTcp(devId); };
  h.hasQelCloudOnline = [](const std::string& devId) { return device_channels::hasQelCloudOnline(devId); };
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
  // Until the device object installs its own record sync, local-key refresh and sub-device refresh, the
  // device service's fetches stand in for them (same cloud records; the caller stores what comes back).
  if (!hooks.syncDeviceInfoWithDevId) {
    hooks.syncDeviceInfoWithDevId = [](const std::string& devId, VanyxDeviceModelSuccess success,
                                       VanyxFailureError failure) {
      deviceService().updateGatewayDataFromCloud(devId, std::move(success), std::move(failure));
    };
  }
  if (!hooks.syncSubDeviceLocalKeyWithGatewayId) {
    hooks.syncSubDeviceLocalKeyWithGatewayId = [](const std::string& gwId, const Value& nodeIds,
                                                  VanyxSuccessList success, VanyxFailureError failure) {
      std::vector<std::string> ids;
      if (nodeIds.is_array()) {
        for (const auto& id : nodeIds) ids.push_back(id.is_string() ? id.get<std::string>() : id.dump());
      }
      deviceService().updateDeviceLocalKey(gwId, ids, std::move(success), std::move(failure));
    };
  }
  if (!hooks.getSubDeviceListFromCloud) {
    hooks.getSubDeviceListFromCloud = [](const std::string& devId) {
      deviceService().getGatewaySubDeviceListWithGwId(devId, [](const auto&) {}, [](const VanyxError&) {});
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
}

}  // namespace

void vanyxsdk_registerDeviceModule() {
  bindLowerLayers();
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
  bindLowerLayers();
}

}  // namespace vanyx
