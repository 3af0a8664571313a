#include "mqtt/messaging/messaging_module.h"

#include "foundation/never_destroyed.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/dp/dp_standardize_service.h"
#include "mqtt/messaging/command_filter_service.h"
#include "mqtt/messaging/message_handle_service.h"

namespace vanyx {

namespace {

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

  installFunnelHooks();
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
