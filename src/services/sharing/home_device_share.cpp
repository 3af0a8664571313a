#include "services/sharing/home_device_share.h"

#include "foundation/host_completion.h"
#include "foundation/value_convert.h"
#include "services/sharing/share_wire.h"

namespace vanyx {

std::shared_ptr<VanyxSmartRequest> VanyxSmartHomeDeviceShare::request() {
  std::lock_guard lock(mutex_);
  if (!request_) request_ = std::make_shared<VanyxSmartRequest>();
  return request_;
}

void VanyxSmartHomeDeviceShare::send(std::string_view apiName, std::string_view version, const Value& postData,
                                     VanyxSuccessID success, VanyxFailureError failure) {
  vanyxShareSend(request(), apiName, version, postData, std::move(success), std::move(failure));
}

void VanyxSmartHomeDeviceShare::addDeviceShareWithRequestModel(const VanyxSmartDeviceShareRequestModel& model,
                                                               VanyxShareMemberSuccess success,
                                                               VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!vanyxShareArgumentsPresent({{"userAccount", model.userAccount}}, failure, &model.devIds)) return;
  Value post{{"groupId", model.homeID}};
  if (model.countryCode) post["countryCode"] = *model.countryCode;
  post["userAccount"] = model.userAccount;
  post["devIds"] = model.devIds;
  send("vanyx.m.sharing.device.account.add", "3.0", post, vanyxShareAddedMember(std::move(success), model.userAccount),
       std::move(failure));
}

void VanyxSmartHomeDeviceShare::addShareWithMemberId(int64_t memberId, const std::vector<std::string>& devIds,
                                                     VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!vanyxShareArgumentsPresent({}, failure, &devIds)) return;
  send("vanyx.m.sharing.device.batch.add", "1.0", vanyxShareRelationPost(memberId, {{"devIds", devIds}}),
       vanyxShareNoValue(std::move(success)), std::move(failure));
}

void VanyxSmartHomeDeviceShare::removeDeviceShareWithMemberId(int64_t memberId, const std::string& devId,
                                                              VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!vanyxShareArgumentsPresent({{"devId", devId}}, failure)) return;
  send("vanyx.m.sharing.device.remove", "3.0", vanyxShareRelationPost(memberId, {{"devId", devId}}),
       vanyxShareNoValue(std::move(success)), std::move(failure));
}

void VanyxSmartHomeDeviceShare::inviteShareWithCountryCode(const std::string& countryCode,
                                                           const std::string& userAccount, const std::string& devId,
                                                           VanyxShareIdSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!vanyxShareArgumentsPresent({{"userAccount", userAccount}, {"devId", devId}}, failure)) return;
  send(
      "vanyx.m.sharing.invite", "1.0",
      Value{{"countryCode", countryCode},
            {"userAccount", userAccount},
            {"resId", devId},
            {"resType", kShareInviteDeviceResType}},
      [success = std::move(success)](const Value& result) {
        if (success) success(static_cast<int32_t>(vanyxsdk_toInt(result)));
      },
      std::move(failure));
}

void VanyxSmartHomeDeviceShare::confirmInviteShareWithShareId(int64_t shareId, VanyxSuccessHandler success,
                                                              VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  send("vanyx.m.sharing.accept", "1.0", Value{{"id", shareId}}, vanyxShareNoValue(std::move(success)),
       std::move(failure));
}

void VanyxSmartHomeDeviceShare::getShareMemberListWithSpaceId(int64_t homeId, VanyxShareMemberListSuccess success,
                                                              VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  send("vanyx.m.sharing.member.list", "1.0", Value{{"groupId", homeId}}, vanyxShareMemberList(std::move(success)),
       std::move(failure));
}

void VanyxSmartHomeDeviceShare::getReceiveMemberListWithSuccess(VanyxShareMemberListSuccess success,
                                                                VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  send("vanyx.m.sharing.sharer.list", "2.0", Value(), vanyxShareMemberList(std::move(success)), std::move(failure));
}

void VanyxSmartHomeDeviceShare::getShareMemberDetailWithMemberId(int64_t memberId,
                                                                 VanyxShareMemberDetailSuccess success,
                                                                 VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  send("vanyx.m.sharing.member.detail.get", "2.0", vanyxShareRelationPost(memberId),
       vanyxShareRecord<VanyxSmartShareMemberDetailModel>(std::move(success)), std::move(failure));
}

void VanyxSmartHomeDeviceShare::getReceiveMemberDetailWithMemberId(int64_t memberId,
                                                                   VanyxReceiveMemberDetailSuccess success,
                                                                   VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  send("vanyx.m.sharing.sharer.detail.get", "1.0", vanyxShareRelationPost(memberId),
       vanyxShareRecord<VanyxSmartReceiveMemberDetailModel>(std::move(success)), std::move(failure));
}

void VanyxSmartHomeDeviceShare::removeShareMemberWithMemberId(int64_t memberId, VanyxSuccessHandler success,
                                                              VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  send("vanyx.m.sharing.member.remove", "1.0", vanyxShareRelationPost(memberId), vanyxShareNoValue(std::move(success)),
       std::move(failure));
}

void VanyxSmartHomeDeviceShare::removeReceiveShareMemberWithMemberId(int64_t memberId, VanyxSuccessHandler success,
                                                                     VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  send("vanyx.m.sharing.sharer.remove", "1.0", vanyxShareRelationPost(memberId), vanyxShareNoValue(std::move(success)),
       std::move(failure));
}

void VanyxSmartHomeDeviceShare::renameShareMemberNameWithMemberId(int64_t memberId, const std::string& name,
                                                                  VanyxSuccessHandler success,
                                                                  VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  send("vanyx.m.sharing.member.name.update", "1.0", vanyxShareRelationPost(memberId, {{"name", name}}),
       vanyxShareNoValue(std::move(success)), std::move(failure));
}

void VanyxSmartHomeDeviceShare::renameReceiveShareMemberNameWithMemberId(int64_t memberId, const std::string& name,
                                                                         VanyxSuccessHandler success,
                                                                         VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  send("vanyx.m.sharing.sharer.name.update", "1.0", vanyxShareRelationPost(memberId, {{"name", name}}),
       vanyxShareNoValue(std::move(success)), std::move(failure));
}

void VanyxSmartHomeDeviceShare::getDeviceShareMemberListWithDevId(const std::string& devId,
                                                                  VanyxShareMemberListSuccess success,
                                                                  VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!vanyxShareArgumentsPresent({{"devId", devId}}, failure)) return;
  send("vanyx.m.sharing.device.member.list", "1.0", Value{{"devId", devId}}, vanyxShareMemberList(std::move(success)),
       std::move(failure));
}

void VanyxSmartHomeDeviceShare::addGroupShareToMemberWithSpaceId(int64_t homeId, const std::string& countryCode,
                                                                 const std::string& userAccount,
                                                                 const std::string& groupId, VanyxSuccessID success,
                                                                 VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!vanyxShareArgumentsPresent({{"userAccount", userAccount}, {"groupId", groupId}}, failure)) return;
  send("vanyx.m.sharing.device.group.account.add", "2.0",
       Value{{"groupId", homeId},
             {"countryCode", countryCode},
             {"userAccount", userAccount},
             {"devGroupId", groupId},
             {"autoSharing", false}},
       std::move(success), std::move(failure));
}

void VanyxSmartHomeDeviceShare::removeGroupShareWithRelationId(int64_t relationId, const std::string& groupId,
                                                               VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!vanyxShareArgumentsPresent({{"groupId", groupId}}, failure)) return;
  send("vanyx.m.sharing.device.group.remove", "1.0", vanyxShareRelationPost(relationId, {{"devGroupId", groupId}}),
       vanyxShareNoValue(std::move(success)), std::move(failure));
}

void VanyxSmartHomeDeviceShare::getGroupShareMemberListWithGroupId(const std::string& groupId,
                                                                   VanyxShareMemberListSuccess success,
                                                                   VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!vanyxShareArgumentsPresent({{"groupId", groupId}}, failure)) return;
  send("vanyx.m.sharing.device.group.member.list", "1.0", Value{{"devGroupId", groupId}},
       vanyxShareMemberList(std::move(success)), std::move(failure));
}

}  // namespace vanyx
