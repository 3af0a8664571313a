// VanyxSmartHomeDeviceShare: the app's object for sharing devices and groups with other accounts and for the
// shares others make with the user. Every operation is one cloud call through the object's own request
// (made on first use); none reads or changes the device cache. Blocks run on the main queue, exactly one per
// call, either may be empty; a call missing an id or account fails at once with 1501 and sends nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/sharing/share_calls.h"

namespace vanyx {

class VanyxSmartHomeDeviceShare {
 public:
  VanyxSmartHomeDeviceShare() = default;
  VanyxSmartHomeDeviceShare(const VanyxSmartHomeDeviceShare&) = delete;
  VanyxSmartHomeDeviceShare& operator=(const VanyxSmartHomeDeviceShare&) = delete;

  // The request object of every call, made on first use.
  std::shared_ptr<VanyxSmartRequest> request();

  // Shares devices in the name of a home; success gets the new relation's member record.
  void addDeviceShareWithRequestModel(const VanyxSmartDeviceShareRequestModel& model, VanyxShareMemberSuccess success,
                                      VanyxFailureError failure);
  void addShareWithMemberId(int64_t memberId, const std::vector<std::string>& devIds, VanyxSuccessHandler success,
                            VanyxFailureError failure);
  void removeDeviceShareWithMemberId(int64_t memberId, const std::string& devId, VanyxSuccessHandler success,
                                     VanyxFailureError failure);
  // Invites an account to a device; success gets the share id.
  void inviteShareWithCountryCode(const std::string& countryCode, const std::string& userAccount,
                                  const std::string& devId, VanyxShareIdSuccess success, VanyxFailureError failure);
  void confirmInviteShareWithShareId(int64_t shareId, VanyxSuccessHandler success, VanyxFailureError failure);
  void getShareMemberListWithSpaceId(int64_t homeId, VanyxShareMemberListSuccess success, VanyxFailureError failure);
  void getReceiveMemberListWithSuccess(VanyxShareMemberListSuccess success, VanyxFailureError failure);
  void getShareMemberDetailWithMemberId(int64_t memberId, VanyxShareMemberDetailSuccess success,
                                        VanyxFailureError failure);
  void getReceiveMemberDetailWithMemberId(int64_t memberId, VanyxReceiveMemberDetailSuccess success,
                                          VanyxFailureError failure);
  void removeShareMemberWithMemberId(int64_t memberId, VanyxSuccessHandler success, VanyxFailureError failure);
  void removeReceiveShareMemberWithMemberId(int64_t memberId, VanyxSuccessHandler success, VanyxFailureError failure);
  void renameShareMemberNameWithMemberId(int64_t memberId, const std::string& name, VanyxSuccessHandler success,
                                         VanyxFailureError failure);
  void renameReceiveShareMemberNameWithMemberId(int64_t memberId, const std::string& name, VanyxSuccessHandler success,
                                                VanyxFailureError failure);
  void getDeviceShareMemberListWithDevId(const std::string& devId, VanyxShareMemberListSuccess success,
                                         VanyxFailureError failure);
  // Shares a group (never with automatic sharing); success gets the cloud's result as it came.
  void addGroupShareToMemberWithSpaceId(int64_t homeId, const std::string& countryCode, const std::string& userAccount,
                                        const std::string& groupId, VanyxSuccessID success, VanyxFailureError failure);
  void removeGroupShareWithRelationId(int64_t relationId, const std::string& groupId, VanyxSuccessHandler success,
                                      VanyxFailureError failure);
  void getGroupShareMemberListWithGroupId(const std::string& groupId, VanyxShareMemberListSuccess success,
                                          VanyxFailureError failure);

  // --- Older operations, kept for apps written against them --------------------------------------------
  void addShareWithHomeId(int64_t homeId, const std::string& countryCode, const std::string& userAccount,
                          const std::vector<std::string>& devIds, VanyxShareMemberSuccess success,
                          VanyxFailureError failure);
  void addDeviceShareWithHomeId(int64_t homeId, const std::string& countryCode, const std::string& userAccount,
                                const std::string& devId, VanyxShareMemberSuccess success, VanyxFailureError failure);
  void getShareInfoWithDevId(const std::string& devId, VanyxReceivedShareUserSuccess success,
                             VanyxFailureError failure);
  void removeReceiveDeviceShareWithDevId(const std::string& devId, VanyxSuccessHandler success,
                                         VanyxFailureError failure);
  void getShareGroupFromInfoWithGroupId(const std::string& groupId, VanyxSuccessID success, VanyxFailureError failure);
  void removeShareGroupWithGroupId(const std::string& groupId, VanyxSuccessID success, VanyxFailureError failure);
  // Forward to getShareMemberListWithSpaceId and addGroupShareToMemberWithSpaceId.
  void getShareMemberListWithHomeId(int64_t homeId, VanyxShareMemberListSuccess success, VanyxFailureError failure);
  void addGroupShareToMemberWithHomeId(int64_t homeId, const std::string& countryCode, const std::string& userAccount,
                                       const std::string& groupId, VanyxSuccessID success, VanyxFailureError failure);

 private:
  void send(std::string_view apiName, std::string_view version, const Value& postData, VanyxSuccessID success,
            VanyxFailureError failure);

  std::mutex mutex_;
  std::shared_ptr<VanyxSmartRequest> request_;
};

}  // namespace vanyx
