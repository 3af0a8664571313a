#include "device/group/group_channels.h"

#include "device/device_channels.h"
#include "device/group/smart_group.h"
#include "foundation/never_destroyed.h"
#include "lan/socket_service.h"
#include "mqtt/messaging/message_handle_service.h"

namespace vanyx {

VanyxGroupLanChannel& vanyxGroupLanChannel() {
  static NeverDestroyed<VanyxGroupLanChannel> table;
  return *table;
}

namespace {

// The candidate list as the device message service reads it: [{"devId", "checked"}].
Value groupDevListEntries(const VanyxGroupDevList& list) {
  Value entries = Value::array();
  for (const auto& device : list) entries.push_back(Value{{"devId", device->devId()}, {"checked", device->checked()}});
  return entries;
}

void installGroupMessageHooks() {
  auto& hooks = VanyxMessageHandleService::hooks();
  hooks.getGroupInfoWithGroupId = [](const std::string& groupId, VanyxSuccessDict success,
                                     VanyxFailureError failure) {
    auto service = std::make_shared<VanyxDeviceGroupService>();
    service->getGroupInfoWithGroupId(groupId, std::move(success), std::move(failure));
  };
  hooks.getGroupDevList = [](const std::string& groupId, const std::string& productId, VanyxSuccessList success,
                             VanyxFailureError failure) {
    auto group = VanyxSmartGroup::groupWithGroupId(groupId);
    if (!group) {
      if (failure) failure(device_channels::missingService("group not cached"));
      return;
    }
    group->getDevList(
        productId,
        [success](const VanyxGroupDevList& list) {
          if (success) success(groupDevListEntries(list));
        },
        std::move(failure));
  };
}

}  // namespace

void vanyxsdk_bindGroupChannels() {
  auto& lan = vanyxGroupLanChannel();
  lan.hasGatewaySession = [](const std::string& gwId) {
    return !gwId.empty() && VanyxSocketService::sharedInstance().gatewayList().contains(gwId);
  };
  lan.tcpRequest = [](const std::string& gwId, uint32_t type, const Value& body, VanyxSuccessDict success,
                      VanyxFailureError failure) {
    VanyxSocketService::sharedInstance().tcpRequest(gwId, type, body, std::move(success), std::move(failure));
  };
  installGroupMessageHooks();
}

}  // namespace vanyx
