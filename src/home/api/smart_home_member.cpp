#include "home/api/smart_home_member.h"

#include "cloud_api/smart_request.h"
#include "foundation/dispatch.h"
#include "foundation/json.h"
#include "home/api/device_upload_service.h"
#include "home/cache/home_model.h"
#include "platform/system/sdk_device.h"

namespace vanyx {

VanyxSmartHomeMember::VanyxSmartHomeMember() = default;
VanyxSmartHomeMember::~VanyxSmartHomeMember() = default;

std::shared_ptr<VanyxSmartRequest> VanyxSmartHomeMember::request() {
  std::lock_guard lock(mutex_);
  if (!request_) request_ = std::make_shared<VanyxSmartRequest>();
  return request_;
}

std::shared_ptr<VanyxDeviceUploadService> VanyxSmartHomeMember::uploadService() {
  std::lock_guard lock(mutex_);
  if (!uploadService_) uploadService_ = std::make_shared<VanyxDeviceUploadService>();
  return uploadService_;
}

void VanyxSmartHomeMember::uploadMemberPicture(const std::shared_ptr<VanyxDeviceUploadService>& service,
                                               const Bytes& png, VanyxSuccessString success,
                                               VanyxFailureError failure) {
  const std::string fileName = VanyxSDKDevice::vanyxsdk_generateUUID() + ".png";
  service->uploadToServe(
      fileName, std::string(kVanyxMemberPictureBiz), std::string(kVanyxMemberPictureType), png,
      // Holding the service keeps the operation alive: it always ends in one of the blocks.
      [service, success](const std::string& path) {
        const auto slash = path.rfind('/');
        if (success) success(slash == std::string::npos ? path : path.substr(slash + 1));
      },
      std::move(failure));
}

std::vector<VanyxHomeMemberPtr> VanyxSmartHomeMember::membersFromAnswer(const Value& answer) {
  std::vector<VanyxHomeMemberPtr> members;
  if (!answer.is_array()) return members;
  for (const auto& item : answer) {
    if (auto member = VanyxSmartHomeMemberModel::modelWithJSON(item)) members.push_back(member);
  }
  return members;
}

void VanyxSmartHomeMember::updateHomeMemberInfoWithMemberRequestModel(const VanyxSmartHomeMemberRequestModel& model,
                                                                      VanyxSuccessID success,
                                                                      VanyxFailureError failure) {
  Value post{{"memberId", model.memberId()}};
  if (model.name()) post["name"] = *model.name();
  if (model.role() >= VanyxHomeRoleCustom && model.role() <= 2) post["role"] = model.role();
  if (model.role() == VanyxHomeRoleCustom) post["customRoleId"] = model.roleId();
  if (!model.headPic()) {
    request()->requestWithApiName("m.wenra.group.member.update", post, "4.0", std::move(success), std::move(failure));
    return;
  }
  // The update follows the upload even when this service is released in between.
  uploadImage(
      *model.headPic(),
      [request = request(), post, success, failure](const std::string& fileName) mutable {
        post["headPic"] = fileName;
        request->requestWithApiName("m.wenra.group.member.update", post, "4.0", success, failure);
      },
      failure);  // a copy: the success block holds the same failure block
}

void VanyxSmartHomeMember::removeHomeMemberWithMemberId(int64_t memberId, VanyxSuccessID success,
                                                        VanyxFailureError failure) {
  request()->requestWithApiName("vanyx.m.group.member.remove", Value{{"id", memberId}}, "3.0", std::move(success),
                               std::move(failure));
}

void VanyxSmartHomeMember::transferHomeWithMemberId(int64_t memberId, VanyxSuccessID success,
                                                    VanyxFailureError failure) {
  request()->requestWithApiName("m.wenra.group.owner.transfer", Value{{"memberId", memberId}}, "1.0",
                               std::move(success), std::move(failure));
}

void VanyxSmartHomeMember::getAuthRoomListWithHomeId(int64_t homeId, int64_t memberId, VanyxSuccessID success,
                                                     VanyxFailureError failure) {
  request()->requestWithApiName("vanyx.m.auth.room.list", Value{{"ownerId", homeId}, {"memberId", memberId}}, "1.0",
                               std::move(success), std::move(failure));
}

void VanyxSmartHomeMember::getAuthSceneListWithHomeID(int64_t homeId, int64_t memberId, VanyxSuccessID success,
                                                      VanyxFailureError failure) {
  request()->requestWithApiName("vanyx.m.auth.rule.list", Value{{"ownerId", homeId}, {"memberId", memberId}}, "1.0",
                               std::move(success), std::move(failure));
}

void VanyxSmartHomeMember::saveRights(std::string_view apiName, std::string_view listKey, int64_t homeId,
                                      int64_t memberId, const Value& ids, VanyxSuccessID success,
                                      VanyxFailureError failure) {
  VanyxError error;
  auto text = vanyxsdk_JSONStringWithOptions(ids, kVanyxJSONWritingPrettyPrinted, &error);
  if (!text) {
    vanyxsdk_dispatch_async_on_main_thread([failure, error] {
      if (failure) failure(error);
    });
    return;
  }
  Value post{{"ownerId", homeId}, {"memberId", memberId}};
  post[std::string(listKey)] = *text;
  request()->requestWithApiName(apiName, post, "1.0", std::move(success), std::move(failure));
}

void VanyxSmartHomeMember::saveAuthRoomListWithHomeId(int64_t homeId, int64_t memberId, const Value& roomIds,
                                                      VanyxSuccessID success, VanyxFailureError failure) {
  saveRights("vanyx.m.auth.room.save", "rooms", homeId, memberId, roomIds, std::move(success), std::move(failure));
}

void VanyxSmartHomeMember::saveAuthSceneListWithHomeId(int64_t homeId, int64_t memberId, const Value& ruleIds,
                                                       VanyxSuccessID success, VanyxFailureError failure) {
  saveRights("vanyx.m.auth.rule.save", "ruleIds", homeId, memberId, ruleIds, std::move(success), std::move(failure));
}

void VanyxSmartHomeMember::uploadImage(const Bytes& png, VanyxSuccessString success, VanyxFailureError failure) {
  uploadMemberPicture(uploadService(), png, std::move(success), std::move(failure));
}

}  // namespace vanyx
