// VanyxRoomService: the cloud calls that create, rename, delete and decorate rooms and place devices and
// groups in them. Stateless: each call is a cloud request of the service object itself; success blocks get
// the cloud's result as it came, failure blocks the cloud error unchanged, both on the main queue. Dropping
// the service does not cancel its calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"

namespace vanyx {

// Relation codes of the cloud: a room as parent, a group or a device as business item.
inline constexpr int64_t kVanyxRelationParentRoom = 4;
inline constexpr int64_t kVanyxRelationBizGroup = 5;
inline constexpr int64_t kVanyxRelationBizDevice = 6;

class VanyxRoomService : public VanyxSmartRequest {
 public:
  // {"gid": home id}.
  void getRoomListWithHomeId(int64_t homeId, VanyxSuccessID success, VanyxFailureError failure);
  // {"name", "gid": decimal text, "background": "", "roomTagIds": JSON text of [tag id text] or of []
  // when the tag id is 0}. The answer is the new room's dictionary ("id", "displayOrder").
  void createRoomWithName(const std::string& name, int64_t roomTagId, int64_t homeId, VanyxSuccessID success,
                          VanyxFailureError failure);
  void createRoomWithName(const std::string& name, int64_t homeId, VanyxSuccessID success, VanyxFailureError failure);
  void updateNameWithRoomId(int64_t roomId, const std::string& name, VanyxSuccessID success, VanyxFailureError failure);
  void dismissWithRoomId(int64_t roomId, VanyxSuccessID success, VanyxFailureError failure);
  // "background" is left out when there is no cloud key.
  void updateRoomIcon(const std::optional<std::string>& cloudKey, int64_t roomId, VanyxSuccessID success,
                      VanyxFailureError failure);

  // One device or group in or out of a room.
  void addGroupWithRoomId(int64_t roomId, const std::string& groupId, VanyxSuccessID success, VanyxFailureError failure);
  void removeGroupWithRoomId(int64_t roomId, const std::string& groupId, VanyxSuccessID success,
                             VanyxFailureError failure);
  void addDeviceWithRoomId(int64_t roomId, const std::string& devId, VanyxSuccessID success, VanyxFailureError failure);
  void removeDeviceWithRoomId(int64_t roomId, const std::string& devId, VanyxSuccessID success,
                              VanyxFailureError failure);
  void getDeviceGroupInfoWithRoomId(int64_t roomId, VanyxSuccessID success, VanyxFailureError failure);

  // The list calls: each sends the relation list of `ids` (see relationList) and is answered with the room's
  // resulting relation list ([{"id", "type", "displayOrder"}]).
  void sortRoomRelationWithRoomId(int64_t roomId, const std::vector<std::string>& ids, VanyxSuccessID success,
                                  VanyxFailureError failure);
  // Makes the room hold exactly these items ("onlyParent": true).
  void saveBatchRoomRelationWithRoomId(int64_t roomId, const std::vector<std::string>& ids, VanyxSuccessID success,
                                       VanyxFailureError failure);
  // Adds these items to the room.
  void increaseRoomRelationWithRoomId(int64_t roomId, const std::vector<std::string>& ids, VanyxSuccessID success,
                                      VanyxFailureError failure);

  // The signature of a room picture upload: {"uploadFileName", "type", "method": "PUT", "biz"}; the answer
  // holds "url", "headers" and "cloudKey".
  void uploadSign(const std::string& fileName, const std::string& biz, const std::string& type, VanyxSuccessDict success,
                  VanyxFailureError failure);

  // The relation list of `ids` in their order: {"id", "type": 6} for an id the device cache holds, else
  // {"id", "type": 5} for an id whose number names a cached group, else nothing. A device id therefore wins
  // over a group of the same digits. Reads the caches synchronously: not on the home cache's queue.
  static Value relationList(const std::vector<std::string>& ids);
};

}  // namespace vanyx
