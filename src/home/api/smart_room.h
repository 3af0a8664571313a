// VanyxSmartRoom: the app's object for one room of a home. It holds only the two ids: the room's record,
// devices and groups are read afresh from the home cache, so two objects of one room always agree. Each edit
// calls the cloud, then updates the home cache, then posts "kNotificationRoomRename" or
// "kNotificationRoomRelation" ({"roomId", "homeId"}, main queue), then calls the success block.
//
// Blocks run on the main queue, exactly one per call, also when the room object is released before the
// cloud answers (pending calls do not keep it alive). Every block may be empty.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device_model/cache/core_cache_service.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "home/cache/home_model.h"

namespace vanyx {

class VanyxRoomService;
class VanyxHomeService;

class VanyxSmartRoom {
 public:
  // The object of a cached room; none for room id 0 or a room the home cache does not hold for that home.
  static std::shared_ptr<VanyxSmartRoom> roomWithRoomId(int64_t roomId, int64_t homeId);
  VanyxSmartRoom(const VanyxSmartRoom&) = delete;
  VanyxSmartRoom& operator=(const VanyxSmartRoom&) = delete;

  int64_t roomId() const { return roomId_; }
  int64_t homeId() const { return homeId_; }
  // Whether the session the object was made in has ended (sign-out, or another user signed in). Such an
  // object does nothing: every call fails with VanyxErrorCodeSignedOut (1530, on the main queue) and makes
  // no cloud call.
  bool sessionEnded() const;
  // Read from the home cache at each call (never from a block running on the home cache's queue).
  VanyxRoomModelPtr roomModel() const;
  std::vector<VanyxDeviceModelPtr> deviceList() const;
  std::vector<VanyxGroupModelPtr> groupList() const;

  // The cached record takes the new name; posts "kNotificationRoomRename".
  void updateRoomName(const std::string& name, VanyxSuccessHandler success, VanyxFailureError failure);
  // One group or device in or out of the room; posts "kNotificationRoomRelation".
  void addGroupWithGroupId(const std::string& groupId, VanyxSuccessHandler success, VanyxFailureError failure);
  void removeGroupWithGroupId(const std::string& groupId, VanyxSuccessHandler success, VanyxFailureError failure);
  // After the placement the home's device order is fetched again. The placement is applied and reported as
  // a success even when that refresh fails (the cloud holds it either way); the refresh failure is logged.
  void addDeviceWithDeviceId(const std::string& devId, VanyxSuccessHandler success, VanyxFailureError failure);
  void removeDeviceWithDeviceId(const std::string& devId, VanyxSuccessHandler success, VanyxFailureError failure);

  // The room holds exactly the cached devices and groups of `ids` (others are dropped before the call), in
  // the cloud's answer order; posts "kNotificationRoomRelation".
  void saveBatchRoomRelationWithDeviceGroupList(const std::vector<std::string>& ids, VanyxSuccessHandler success,
                                                VanyxFailureError failure);
  // Orders the room's cached devices and groups of `ids`; the cache takes the cloud's answer; no notification.
  void sortDeviceRelationWithList(const std::vector<std::string>& ids, VanyxSuccessHandler success,
                                  VanyxFailureError failure);
  // Adds the items to the room (unfiltered); an empty list succeeds at once without a cloud call.
  void increaseRoomRelationWithDeviceGroupList(const std::vector<std::string>& ids, VanyxSuccessHandler success,
                                               VanyxFailureError failure);

  // The room's picture from PNG bytes: uploaded to the cloud's storage ("room", "image") under a name made
  // of the current time, then set as below. A failed signature or upload changes nothing.
  void updateIcon(const Bytes& png, VanyxSuccessHandler success, VanyxFailureError failure);
  // Sets the picture's cloud key on the room, then fetches the home's details again (home record and room
  // list into the cache); success and failure are those of that fetch.
  void updateIconWithCloudKey(const std::string& cloudKey, VanyxSuccessHandler success, VanyxFailureError failure);
  // The signature (version "3.0") and the PUT; success gets the cloud key of the stored picture.
  void uploadToServe(const std::string& fileName, const std::string& biz, const std::string& type, Bytes data,
                     VanyxSuccessString success, VanyxFailureError failure);
  // The PUT alone: https only, exactly `headers`, a status outside 200..299 fails.
  void uploadHeadIcon(Bytes data, const std::string& url, const Value& headers, VanyxSuccessHandler success,
                      VanyxFailureError failure);

  std::shared_ptr<VanyxRoomService> roomService();
  const std::shared_ptr<VanyxHomeService>& homeService() const { return homeService_; }

 private:
  VanyxSmartRoom(int64_t roomId, int64_t homeId);
  // The entry check of every call: once the session ended, fails the call with 1530 and answers true.
  bool refusedAfterSessionEnd(const VanyxFailureError& failure) const;
  // The ids of the cached devices and groups among `ids`, in order.
  static std::vector<std::string> cachedItems(const std::vector<std::string>& ids);

  const int64_t roomId_;
  const int64_t homeId_;
  const uint64_t sessionNumber_;  // the session the object was made in
  std::mutex mutex_;                               // guards roomService_
  std::shared_ptr<VanyxRoomService> roomService_;  // made on first use
  std::shared_ptr<VanyxHomeService> homeService_;
};

}  // namespace vanyx
