// VanyxSmartHomeInvitation: the app's service for invitation codes of homes: create, renew, cancel, list and
// edit invitations, read the home behind a code and join a home with a code. Stateless apart from its
// request object, made on first use; it never touches the home cache (the app refreshes its homes itself).
//
// Blocks run on the main queue, exactly one per call; failure blocks get the cloud error unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "home/api/home_member_models.h"
#include "home/cache/home_model.h"

namespace vanyx {

class VanyxSmartRequest;

using VanyxInvitationResultPtr = std::shared_ptr<VanyxSmartHomeInvitationResultModel>;
using VanyxInvitationRecordPtr = std::shared_ptr<VanyxSmartHomeInvitationRecordModel>;

class VanyxSmartHomeInvitation {
 public:
  VanyxSmartHomeInvitation();
  ~VanyxSmartHomeInvitation();
  VanyxSmartHomeInvitation(const VanyxSmartHomeInvitation&) = delete;
  VanyxSmartHomeInvitation& operator=(const VanyxSmartHomeInvitation&) = delete;

  // "customRoleId" is always sent (0 when unset). Success gets the code and, when asked for, the text.
  void createInvitationWithCreateRequestModel(const VanyxSmartHomeInvitationCreateRequestModel& request,
                                              std::function<void(const VanyxInvitationResultPtr&)> success,
                                              VanyxFailureError failure);
  void reinviteInvitationWithReinviteRquestModel(const VanyxSmartHomeInvitationReinviteRequestModel& request,
                                                 std::function<void(const VanyxInvitationResultPtr&)> success,
                                                 VanyxFailureError failure);
  // Cancel, edit and join report true on success whatever the cloud's result holds.
  void cancelInvitationWithInvitationID(int64_t invitationId, VanyxSuccessBOOL success, VanyxFailureError failure);
  void fetchInvitationRecordListWithHomeID(int64_t homeId,
                                           std::function<void(const std::vector<VanyxInvitationRecordPtr>&)> success,
                                           VanyxFailureError failure);
  void updateInvitationInfoWithInvitationInfoRequestModel(const VanyxSmartHomeInvitationInfoRequestModel& request,
                                                          VanyxSuccessBOOL success, VanyxFailureError failure);
  // The inviting home (none when the cloud's answer is not a home). An empty code fails with 1501 at once,
  // without a cloud call; so does joining with one.
  void fetchInvitationHomeInfoWithInvitationCode(const std::string& code,
                                                 std::function<void(const VanyxHomeModelPtr&)> success,
                                                 VanyxFailureError failure);
  void joinHomeWithInvitationCode(const std::string& code, VanyxSuccessBOOL success, VanyxFailureError failure);

 private:
  VanyxSmartRequest& request();

  std::mutex mutex_;  // guards request_
  std::unique_ptr<VanyxSmartRequest> request_;
};

}  // namespace vanyx
