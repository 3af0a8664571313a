#include "device/relay_module.h"

#include "device/device_channels.h"
#include "device/device_core_entry.h"
#include "device/smart_device.h"
#include "foundation/dispatch.h"
#include "mqtt/relay/interconnection_net_service.h"
#include "mqtt/relay/qel_net_channel.h"
#include "mqtt/relay/qel_net_reg_entry.h"

namespace vanyx {

void vanyxsdk_registerRelayModule() {
  // The relay facade reaches the relay channel only through this entry.
  VanyxSmartQelNetRegEntry::registerWithRouter();
  auto& channels = vanyxDeviceChannels();
  channels.qelEnabled = [] { return VanyxInterconnectionNetService::sharedInstance().enabled(); };
  channels.hasQelCloudOnline = [](const std::string& devId) {
    return VanyxInterconnectionNetService::sharedInstance().hasQelCloudOnlineWithDevId(devId);
  };
  channels.hasQelLocalOnline = [](const std::string& devId) {
    return VanyxInterconnectionNetService::sharedInstance().hasQelLocalOnlineWithDevId(devId);
  };
  channels.qelPublish = [](const std::string& devId, const Value& dps, bool isCloud, VanyxSuccessHandler success,
                           VanyxFailureError failure) {
    VanyxInterconnectionNetService::sharedInstance().publishMessageWithDevId(devId, dps, isCloud, std::move(success),
                                                                            std::move(failure));
  };
  // A relayed command takes this phone's own channel chain, normally its direct BLE link.
  vanyxsdk_qelNetDeviceHooks().publishRelayedDps = [](const std::string& devId, const Value& dps) {
    auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
    if (!device) return false;
    device->publishDps(dps, nullptr, nullptr);
    return true;
  };
  VanyxSmartDeviceCoreEntry::setQelNetAbilityCheck([](const VanyxSmartDeviceModel& model) {
    return VanyxInterconnectionNetService::isSupportQelNetDevice(&model);
  });
  VanyxInterconnectionNetService::installObservers();
}

void vanyxsdk_resetRelayModule() {
  VanyxInterconnectionNetService::sharedInstance().resetForTesting();
  mainQueue()->sync([] { VanyxSmartQelNetChannel::sharedInstance().resetForTesting(); });
}

}  // namespace vanyx
