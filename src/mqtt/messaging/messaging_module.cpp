#include "mqtt/messaging/messaging_module.h"

#include "foundation/never_destroyed.h"
#include "device/device_channels.h"
#include "device/device_service.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/dp/dp_standardize_service.h"
#include "lan/socket_service.h"
#include "mqtt/messaging/command_filter_service.h"
#include "mqtt/messaging/message_handle_service.h"

namespace vanyx {

namespace {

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

// The DP write funnel's online, name, mesh and capability-model operations, and the group DP codes.
void installFunnelHooks() {
  auto& hooks = VanyxMessageHandleService::hooks();
  hooks.updateGatewayOnline = [](const std::string& gwId, bool online, const Value& subNodes, double changeTime) {
    VanyxDeviceCacheService::sharedInstance().updateGatewayOnline(gwId, online, subNodes, changeTime);
  };
  hooks.updateDeviceNameIcon = [](const std::string& devId, const std::string& name, const std::string& iconUrl) {
    VanyxDeviceCacheService::sharedInstance().updateDeviceNameIconWithDevId(devId, name, iconUrl);
  };
  hooks.updateSubDeviceOnlineInfo = [](const Value& info, int64_t homeId) {
    VanyxDeviceCacheService::sharedInstance().updateSubDeviceOnlineInfo(info, homeId);
  };
  hooks.updateSubDeviceDpsList = [](const Value& list, int64_t homeId) {
    VanyxDeviceCacheService::sharedInstance().updateSubDeviceDpsList(list, homeId);
  };
  hooks.updateVanyxModelData = [](const std::string& devId, uint64_t type, const Value& data) {
    VanyxDeviceCacheService::sharedInstance().updateVanyxModelDataWithDevId(devId, type, data);
  };
  hooks.standardizeGroupReport = [](const Value& dps, const VanyxSmartGroupModel& group) -> std::optional<Value> {
    std::optional<VanyxError> error;
    Value codes = VanyxDpStandardizeService::standardizeReportWithDps(dps, group, &error);
    if (error) return std::nullopt;
    return codes;
  };
}

void installMessagingBindings() {
  auto& cacheHooks = VanyxCoreCacheService::sharedInstance().hooks();
  cacheHooks.subscribeForDeviceModel = [](const VanyxDeviceModelPtr& model) {
    VanyxMessageHandleService::sharedInstance().subscribeForDeviceModel(model);
  };
  cacheHooks.unsubscribeForDeviceModel = [](const VanyxDeviceModelPtr& model) {
    VanyxMessageHandleService::sharedInstance().unsubscribeForDeviceModel(model);
  };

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
  installFunnelHooks();

  // The LAN report path asks the same duplicate filter under the same device id.
  VanyxSocketService::hooks().isDuplicate = [](int64_t s, const std::string& devId) {
    return VanyxCommandFilterService::sharedInstance().isDuplicate(s, devId);
  };
}

}  // namespace

void vanyxsdk_registerMessagingModule() {
  VanyxMessageHandleService::load();
  installMessagingBindings();
}

void vanyxsdk_resetMessagingModule() {
  VanyxMessageHandleService::sharedInstance().resetForTesting();
  VanyxCommandFilterService::sharedInstance().resetForTesting();
  // Tests may have replaced the bindings with their own.
  installMessagingBindings();
}

}  // namespace vanyx
