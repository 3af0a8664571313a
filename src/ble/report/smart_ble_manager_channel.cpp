#include "ble/report/smart_ble_manager_channel.h"

#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/session/status_service.h"
#include "ble/report/config_package_notify_rows.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {
std::shared_ptr<VanyxBLEChannelService> channelOfUuid(const std::string& uuid) {
  return vanyxBLEChannelServiceOfSession(VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid));
}
}  // namespace

bool isBLEChannelDeviceConnect(VanyxSmartBLEManager&, const std::string& uuid) {
  auto channel = channelOfUuid(uuid);
  return channel && channel->isBLEChannelDeviceConnect();
}

void setCompletionBlock(VanyxSmartBLEManager&, VanyxBLEChannelService::CompletionBlock block, const std::string& uuid) {
  if (auto channel = channelOfUuid(uuid)) channel->setBlock(std::move(block));
}

void appApplyLaunch(VanyxSmartBLEManager&, const std::string& uuid) {
  if (auto channel = channelOfUuid(uuid)) channel->appApplyLaunch();
}

bool appMandatoryTrans(VanyxSmartBLEManager&, const std::string& uuid) {
  auto channel = channelOfUuid(uuid);
  return channel && channel->appMandatoryTrans();
}

void vanyxsdk_registerBleChannel() {
  VanyxSmartBLEManagerServiceHooks hooks;
  hooks.discoverBleChannel = [](const VanyxBLEDevicePtr& device, const Value&) {
    vanyxBLEDiscoverChannelOfSession(device);
  };
  vanyxInstallSmartBLEManagerServiceHooks(hooks);
  vanyxUpdateBLEConfigPackageNotifyRows([](VanyxBLEConfigPackageNotifyRows& rows) {
    rows.channelApplyLaunch = [](const VanyxBLEDevicePtr& device) {
      // Only the session's own channel reaches the device; a channel made for the request alone has no link.
      if (auto channel = vanyxBLEChannelServiceOfSession(device)) {
        channel->appApplyLaunch();
      } else {
        VANYX_LOGW(kVanyxSmartBLEKitLogModule, "-> {} -> history channel launch without a channel",
                   device ? device->uuid() : std::string());
      }
    };
  });
}

}  // namespace vanyx
