// The older operations of VanyxSmartHomeDeviceShare, on the same request object.
#include "foundation/host_completion.h"
#include "services/sharing/home_device_share.h"
#include "services/sharing/share_wire.h"

namespace vanyx {

void VanyxSmartHomeDeviceShare::addShareWithHomeId(int64_t homeId, const std::string& countryCode,
                                                   const std::string& userAccount,
                                                   const std::vector<std::string>& devIds,
                                                   VanyxShareMemberSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!vanyxShareArgumentsPresent({{"userAccount", userAccount}}, failure, &devIds)) return;
  send("vanyx.m.sharing.member.add", "2.0",
       Value{{"groupId", homeId},
             {"countryCode", countryCode},
             {"userAccount", userAccount},
             {"devIds", devIds},
             {"devGroupIds", Value::array()},
             {"autoSharing", false}},
       vanyxShareAddedMember(std::move(success), userAccount), std::move(failure));
}

void VanyxSmartHomeDeviceShare::addDeviceShareWithHomeId(int64_t homeId, const std::string& countryCode,
                                                         const std::string& userAccount, const std::string& devId,
                                                         VanyxShareMemberSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!vanyxShareArgumentsPresent({{"userAccount", userAccount}, {"devId", devId}}, failure)) return;
  send("vanyx.m.sharing.device.account.add", "2.0",
       Value{{"groupId", homeId},
             {"countryCode", countryCode},
             {"userAccount", userAccount},
             {"devIds", Value::array({devId})}},
       vanyxShareAddedMember(std::move(success), userAccount), std::move(failure));
}

void VanyxSmartHomeDeviceShare::getShareInfoWithDevId(const std::string& devId, VanyxReceivedShareUserSuccess success,
                                                      VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!vanyxShareArgumentsPresent({{"devId", devId}}, failure)) return;
  send(kShareResourceOwnerApi, "1.0", vanyxShareDeviceResource(devId),
       vanyxShareRecord<VanyxSmartReceivedShareUserModel>(std::move(success)), std::move(failure));
}

void VanyxSmartHomeDeviceShare::removeReceiveDeviceShareWithDevId(const std::string& devId, VanyxSuccessHandler success,
                                                                  VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!vanyxShareArgumentsPresent({{"devId", devId}}, failure)) return;
  send(kShareResourceRemoveApi, "1.0", vanyxShareDeviceResource(devId), vanyxShareNoValue(std::move(success)),
       std::move(failure));
}

void VanyxSmartHomeDeviceShare::getShareGroupFromInfoWithGroupId(const std::string& groupId, VanyxSuccessID success,
                                                                 VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!vanyxShareArgumentsPresent({{"groupId", groupId}}, failure)) return;
  send(kShareResourceOwnerApi, "1.0", vanyxShareGroupResource(groupId), std::move(success), std::move(failure));
}

void VanyxSmartHomeDeviceShare::removeShareGroupWithGroupId(const std::string& groupId, VanyxSuccessID success,
                                                            VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!vanyxShareArgumentsPresent({{"groupId", groupId}}, failure)) return;
  send(kShareResourceRemoveApi, "1.0", vanyxShareGroupResource(groupId), std::move(success), std::move(failure));
}

void VanyxSmartHomeDeviceShare::getShareMemberListWithHomeId(int64_t homeId, VanyxShareMemberListSuccess success,
                                                             VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  getShareMemberListWithSpaceId(homeId, std::move(success), std::move(failure));
}

void VanyxSmartHomeDeviceShare::addGroupShareToMemberWithHomeId(int64_t homeId, const std::string& countryCode,
                                                                const std::string& userAccount,
                                                                const std::string& groupId, VanyxSuccessID success,
                                                                VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  addGroupShareToMemberWithSpaceId(homeId, countryCode, userAccount, groupId, std::move(success), std::move(failure));
}

}  // namespace vanyx
