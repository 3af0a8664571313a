#include "home/api/smart_home_invitation.h"

#include "cloud_api/smart_request.h"
#include "foundation/dispatch.h"

namespace vanyx {

namespace {

// Fails the call on the main thread without asking the cloud.
void refuse(const VanyxFailureError& failure, std::string message) {
  vanyxsdk_dispatch_async_on_main_thread([failure, message = std::move(message)] {
    if (failure) failure(VanyxError(std::string(kVanyxErrorDomain), 1501, message));
  });
}

VanyxSuccessID answerInvitationResult(std::function<void(const VanyxInvitationResultPtr&)> success) {
  return [success = std::move(success)](const Value& result) {
    if (success) success(VanyxSmartHomeInvitationResultModel::modelWithJSON(result));
  };
}

VanyxSuccessID answerYes(VanyxSuccessBOOL success) {
  return [success = std::move(success)](const Value&) {
    if (success) success(true);
  };
}

}  // namespace

VanyxSmartHomeInvitation::VanyxSmartHomeInvitation() = default;
VanyxSmartHomeInvitation::~VanyxSmartHomeInvitation() = default;

VanyxSmartRequest& VanyxSmartHomeInvitation::request() {
  std::lock_guard lock(mutex_);
  if (!request_) request_ = std::make_unique<VanyxSmartRequest>();
  return *request_;
}

void VanyxSmartHomeInvitation::createInvitationWithCreateRequestModel(
    const VanyxSmartHomeInvitationCreateRequestModel& model, std::function<void(const VanyxInvitationResultPtr&)> success,
    VanyxFailureError failure) {
  const Value post{{"groupId", model.homeID()},
                   {"isMsgContent", model.needMsgContent()},
                   {"role", model.role()},
                   {"customRoleId", model.roleId()}};
  request().requestWithApiName("m.wenra.group.invitation.code.add", post, "2.0", answerInvitationResult(std::move(success)),
                               std::move(failure));
}

void VanyxSmartHomeInvitation::reinviteInvitationWithReinviteRquestModel(
    const VanyxSmartHomeInvitationReinviteRequestModel& model,
    std::function<void(const VanyxInvitationResultPtr&)> success, VanyxFailureError failure) {
  const Value post{{"invitationId", model.invitationID()}, {"isMsgContent", model.needMsgContent()}};
  request().requestWithApiName("vanyx.m.group.invitation.renew", post, "1.0", answerInvitationResult(std::move(success)),
                               std::move(failure));
}

void VanyxSmartHomeInvitation::cancelInvitationWithInvitationID(int64_t invitationId, VanyxSuccessBOOL success,
                                                                VanyxFailureError failure) {
  request().requestWithApiName("vanyx.m.group.invitation.cancel", Value{{"invitationId", invitationId}}, "1.0",
                               answerYes(std::move(success)), std::move(failure));
}

void VanyxSmartHomeInvitation::fetchInvitationRecordListWithHomeID(
    int64_t homeId, std::function<void(const std::vector<VanyxInvitationRecordPtr>&)> success,
    VanyxFailureError failure) {
  request().requestWithApiName(
      "m.wenra.group.invitation.list", Value{{"groupId", homeId}}, "2.0",
      [success](const Value& result) {
        std::vector<VanyxInvitationRecordPtr> records;
        for (const auto& item : result.is_array() ? result : Value::array()) {
          if (auto record = VanyxSmartHomeInvitationRecordModel::modelWithJSON(item)) records.push_back(record);
        }
        if (success) success(records);
      },
      std::move(failure));
}

void VanyxSmartHomeInvitation::updateInvitationInfoWithInvitationInfoRequestModel(
    const VanyxSmartHomeInvitationInfoRequestModel& model, VanyxSuccessBOOL success, VanyxFailureError failure) {
  const Value post{{"invitationId", model.invitationID()},
                   {"name", model.name()},
                   {"role", model.role()},
                   {"customRoleId", model.roleId()}};
  request().requestWithApiName("m.wenra.group.invitation.member.update", post, "2.0", answerYes(std::move(success)),
                               std::move(failure));
}

void VanyxSmartHomeInvitation::fetchInvitationHomeInfoWithInvitationCode(
    const std::string& code, std::function<void(const VanyxHomeModelPtr&)> success, VanyxFailureError failure) {
  if (code.empty()) {
    refuse(failure, "invitation code is empty");
    return;
  }
  request().requestWithApiName(
      "vanyx.m.group.invitation.info.get", Value{{"invitationCode", code}}, "1.0",
      [success](const Value& result) {
        if (success) success(VanyxSmartHomeModel::modelWithJSON(result));
      },
      std::move(failure));
}

void VanyxSmartHomeInvitation::joinHomeWithInvitationCode(const std::string& code, VanyxSuccessBOOL success,
                                                          VanyxFailureError failure) {
  if (code.empty()) {
    refuse(failure, "invitation code is empty");
    return;
  }
  request().requestWithApiName("vanyx.m.group.invitation.member.add", Value{{"invitationCode", code}}, "1.0",
                               answerYes(std::move(success)), std::move(failure));
}

}  // namespace vanyx
