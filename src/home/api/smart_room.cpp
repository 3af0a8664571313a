#include "home/api/smart_room.h"

#include <fmt/format.h>

#include "device/smart_device.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/host_completion.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "foundation/value_convert.h"
#include "home/api/device_upload_service.h"
#include "home/api/room_service.h"
#include "home/build/home_service.h"
#include "home/cache/home_cache_service.h"
#include "home/home_notifications.h"
#include "sdk/session_end.h"

namespace vanyx {

namespace {

VanyxHomeCacheService& roomHomeCache() { return VanyxHomeCacheService::sharedInstance(); }

void postRoomNotice(std::string_view name, int64_t roomId, int64_t homeId) {
  VanyxSDKNotification::vanyxsdk_postNotificationName(name, Value{{"roomId", roomId}, {"homeId", homeId}});
}

// A success block that drops the cloud's result, after `step` has applied it.
VanyxSuccessID thenSucceed(std::function<void(const Value&)> step, VanyxSuccessHandler success) {
  return [step = std::move(step), success = std::move(success)](const Value& result) {
    step(result);
    if (success) success();
  };
}

// Sets the picture's cloud key on the room, then refreshes the home's details (record and room list) with a
// service of its own, whose blocks are the caller's.
void setRoomIcon(VanyxRoomService& service, const std::string& cloudKey, int64_t roomId, int64_t homeId,
                 VanyxSuccessHandler success, VanyxFailureError failure) {
  service.updateRoomIcon(
      cloudKey, roomId,
      [homeId, success, failure](const Value&) {
        std::make_shared<VanyxHomeService>()->getHomeDetailsWithHomeId(homeId, success, failure);
      },
      failure);  // a copy: the success block holds the same failure block
}

}  // namespace

std::shared_ptr<VanyxSmartRoom> VanyxSmartRoom::roomWithRoomId(int64_t roomId, int64_t homeId) {
  if (roomId == 0 || !roomHomeCache().getRoomInfoWithHomeId(homeId, roomId)) return nullptr;
  return std::shared_ptr<VanyxSmartRoom>(new VanyxSmartRoom(roomId, homeId));
}

VanyxSmartRoom::VanyxSmartRoom(int64_t roomId, int64_t homeId)
    : roomId_(roomId),
      homeId_(homeId),
      sessionNumber_(vanyxsdk_sessionNumber()),
      homeService_(std::make_shared<VanyxHomeService>()) {}

bool VanyxSmartRoom::sessionEnded() const { return vanyxsdk_sessionEnded(sessionNumber_); }

bool VanyxSmartRoom::refusedAfterSessionEnd(const VanyxFailureError& failure) const {
  if (!sessionEnded()) return false;
  VanyxError error = vanyxsdk_signedOutError();
  error.message = "room object " + std::to_string(roomId_) + " belongs to a session that ended (the user signed out)";
  if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
  return true;
}

VanyxRoomModelPtr VanyxSmartRoom::roomModel() const { return roomHomeCache().getRoomInfoWithHomeId(homeId_, roomId_); }

std::vector<VanyxDeviceModelPtr> VanyxSmartRoom::deviceList() const {
  return roomHomeCache().getDeviceListWithRoomId(roomId_);
}

std::vector<VanyxGroupModelPtr> VanyxSmartRoom::groupList() const { return roomHomeCache().getGroupListWithRoomId(roomId_); }

std::shared_ptr<VanyxRoomService> VanyxSmartRoom::roomService() {
  std::lock_guard lock(mutex_);
  if (!roomService_) roomService_ = std::make_shared<VanyxRoomService>();
  return roomService_;
}

std::vector<std::string> VanyxSmartRoom::cachedItems(const std::vector<std::string>& ids) {
  auto& core = VanyxCoreCacheService::sharedInstance();
  std::vector<std::string> kept;
  for (const auto& id : ids) {
    if (VanyxSmartDevice::deviceWithDeviceId(id) || (!id.empty() && core.getGroupInfoWithGroupId(vanyxsdk_toInt(Value(id))))) {
      kept.push_back(id);
    }
  }
  return kept;
}

// ---- Edits. Success steps capture the ids, never the room object.

void VanyxSmartRoom::updateRoomName(const std::string& name, VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const int64_t roomId = roomId_;
  const int64_t homeId = homeId_;
  roomService()->updateNameWithRoomId(
      roomId, name,
      thenSucceed(
          [roomId, homeId, name](const Value&) {
            // Cached records are not changed in place: the cache gets a renamed copy.
            if (auto cached = roomHomeCache().getRoomInfoWithHomeId(homeId, roomId)) {
              auto renamed = std::make_shared<VanyxSmartRoomModel>(*cached);
              renamed->setName(name);
              roomHomeCache().updateRoomModel(renamed, homeId);
            }
            postRoomNotice(kNotificationRoomRename, roomId, homeId);
          },
          std::move(success)),
      std::move(failure));
}

void VanyxSmartRoom::addGroupWithGroupId(const std::string& groupId, VanyxSuccessHandler success,
                                         VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const int64_t roomId = roomId_;
  const int64_t homeId = homeId_;
  roomService()->addGroupWithRoomId(
      roomId, groupId,
      thenSucceed(
          [roomId, homeId, groupId](const Value&) {
            roomHomeCache().addRoomGroupRelationWithGroupId(vanyxsdk_toInt(Value(groupId)), homeId, roomId);
            postRoomNotice(kNotificationRoomRelation, roomId, homeId);
          },
          std::move(success)),
      std::move(failure));
}

void VanyxSmartRoom::removeGroupWithGroupId(const std::string& groupId, VanyxSuccessHandler success,
                                            VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const int64_t roomId = roomId_;
  const int64_t homeId = homeId_;
  roomService()->removeGroupWithRoomId(
      roomId, groupId,
      thenSucceed(
          [roomId, homeId, groupId](const Value&) {
            roomHomeCache().removeRoomGroupRelationWithGroupId(vanyxsdk_toInt(Value(groupId)), roomId);
            postRoomNotice(kNotificationRoomRelation, roomId, homeId);
          },
          std::move(success)),
      std::move(failure));
}

void VanyxSmartRoom::addDeviceWithDeviceId(const std::string& devId, VanyxSuccessHandler success,
                                           VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const int64_t roomId = roomId_;
  const int64_t homeId = homeId_;
  auto homeService = homeService_;
  roomService()->addDeviceWithRoomId(
      roomId, devId,
      [roomId, homeId, devId, homeService, success](const Value&) {
        // The cloud has placed the device: the cache follows it whether or not the order refresh succeeds.
        auto place = [roomId, homeId, devId, success] {
          roomHomeCache().addRoomDeviceRelationWithDeviceId(devId, homeId, roomId);
          postRoomNotice(kNotificationRoomRelation, roomId, homeId);
          if (success) success();
        };
        homeService->updateDeviceSortWithHomeId(homeId, place, [place, homeId](const VanyxError& error) {
          VANYX_LOGW(kVanyxSmartDeviceKitLogModule, "[VanyxSmartRoom] device order refresh of home {} failed: {} {}", homeId, error.code,
                     error.message);
          place();
        });
      },
      std::move(failure));
}

void VanyxSmartRoom::removeDeviceWithDeviceId(const std::string& devId, VanyxSuccessHandler success,
                                              VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const int64_t roomId = roomId_;
  const int64_t homeId = homeId_;
  roomService()->removeDeviceWithRoomId(
      roomId, devId,
      thenSucceed(
          [roomId, homeId, devId](const Value&) {
            roomHomeCache().removeRoomDeviceRelationWithDevId(devId, roomId);
            postRoomNotice(kNotificationRoomRelation, roomId, homeId);
          },
          std::move(success)),
      std::move(failure));
}

void VanyxSmartRoom::saveBatchRoomRelationWithDeviceGroupList(const std::vector<std::string>& ids,
                                                              VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const int64_t roomId = roomId_;
  const int64_t homeId = homeId_;
  roomService()->saveBatchRoomRelationWithRoomId(
      roomId, cachedItems(ids),
      thenSucceed(
          [roomId, homeId](const Value& relations) {
            roomHomeCache().updateRoomRelationWithDeviceGroupList(relations, roomId);
            postRoomNotice(kNotificationRoomRelation, roomId, homeId);
          },
          std::move(success)),
      std::move(failure));
}

void VanyxSmartRoom::sortDeviceRelationWithList(const std::vector<std::string>& ids, VanyxSuccessHandler success,
                                                VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const int64_t roomId = roomId_;
  roomService()->sortRoomRelationWithRoomId(
      roomId, cachedItems(ids),
      [roomId, success](const Value& relations) {
        roomHomeCache().updateRoomRelationWithDeviceGroupList(relations, roomId, [success] {
          if (success) success();
        });
      },
      std::move(failure));
}

void VanyxSmartRoom::increaseRoomRelationWithDeviceGroupList(const std::vector<std::string>& ids,
                                                             VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (ids.empty()) {
    if (success) success();
    return;
  }
  const int64_t roomId = roomId_;
  const int64_t homeId = homeId_;
  roomService()->increaseRoomRelationWithRoomId(
      roomId, ids,
      thenSucceed(
          [roomId, homeId](const Value& relations) {
            roomHomeCache().increaseRoomRelationWithDeviceGroupList(relations, roomId);
            postRoomNotice(kNotificationRoomRelation, roomId, homeId);
          },
          std::move(success)),
      std::move(failure));
}

// ---- Picture.

void VanyxSmartRoom::updateIcon(const Bytes& png, VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const std::string fileName = fmt::format("{:f}.png", Clock::wallSecondsSince1970());
  const int64_t roomId = roomId_;
  const int64_t homeId = homeId_;
  auto service = roomService();
  uploadToServe(
      fileName, "room", "image", png,
      [service, roomId, homeId, success, failure](const std::string& cloudKey) {
        setRoomIcon(*service, cloudKey, roomId, homeId, success, failure);
      },
      failure);  // a copy: the success block holds the same failure block
}

void VanyxSmartRoom::updateIconWithCloudKey(const std::string& cloudKey, VanyxSuccessHandler success,
                                            VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  setRoomIcon(*roomService(), cloudKey, roomId_, homeId_, std::move(success), std::move(failure));
}

void VanyxSmartRoom::uploadToServe(const std::string& fileName, const std::string& biz, const std::string& type,
                                   Bytes data, VanyxSuccessString success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  roomService()->uploadSign(
      fileName, biz, type,
      [data = std::move(data), success, failure](const Value& answer) mutable {
        const Value fields = answer.is_object() ? answer : Value::object();
        const std::string url = vanyxsdk_toString(fields.value("url", Value("")));
        const std::string cloudKey = vanyxsdk_toString(fields.value("cloudKey", Value("")));
        VanyxDeviceUploadService::uploadHeadIcon(
            std::move(data), url, fields.value("headers", Value::object()),
            [success, cloudKey] {
              if (success) success(cloudKey);
            },
            failure);
      },
      failure);  // a copy: the success block holds the same failure block
}

void VanyxSmartRoom::uploadHeadIcon(Bytes data, const std::string& url, const Value& headers,
                                    VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  VanyxDeviceUploadService::uploadHeadIcon(std::move(data), url, headers, std::move(success), std::move(failure));
}

}  // namespace vanyx
