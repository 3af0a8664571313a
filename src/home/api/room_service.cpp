#include "home/api/room_service.h"

#include "device_model/cache/core_cache_service.h"
#include "foundation/json.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

constexpr std::string_view kRelationSaveApi = "vanyx.m.device.relation.save";
constexpr std::string_view kRelationDeleteApi = "vanyx.m.device.relation.delete";

Value roomItem(int64_t roomId, const std::string& bizId, int64_t bizType) {
  return Value{{"parentId", roomId}, {"parentType", kVanyxRelationParentRoom}, {"bizId", bizId}, {"bizType", bizType}};
}

// A list the JSON writer refuses (text that is not UTF-8) goes out as an empty list.
std::string jsonText(const Value& list) { return vanyxsdk_JSONString(list).value_or("[]"); }

}  // namespace

Value VanyxRoomService::relationList(const std::vector<std::string>& ids) {
  auto& core = VanyxCoreCacheService::sharedInstance();
  Value list = Value::array();
  for (const auto& id : ids) {
    if (core.getDeviceInfoWithDevId(id)) {
      list.push_back({{"id", id}, {"type", kVanyxRelationBizDevice}});
    } else if (core.getGroupInfoWithGroupId(vanyxsdk_toInt(Value(id)))) {
      list.push_back({{"id", id}, {"type", kVanyxRelationBizGroup}});
    }
  }
  return list;
}

void VanyxRoomService::getRoomListWithHomeId(int64_t homeId, VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName("vanyx.m.room.list", Value{{"gid", homeId}}, "3.0", std::move(success), std::move(failure));
}

void VanyxRoomService::createRoomWithName(const std::string& name, int64_t roomTagId, int64_t homeId,
                                          VanyxSuccessID success, VanyxFailureError failure) {
  Value tags = Value::array();
  if (roomTagId != 0) tags.push_back(std::to_string(roomTagId));
  const Value post{{"name", name}, {"gid", std::to_string(homeId)}, {"background", ""}, {"roomTagIds", jsonText(tags)}};
  requestWithApiName("vanyx.m.room.add", post, "3.0", std::move(success), std::move(failure));
}

void VanyxRoomService::createRoomWithName(const std::string& name, int64_t homeId, VanyxSuccessID success,
                                          VanyxFailureError failure) {
  createRoomWithName(name, 0, homeId, std::move(success), std::move(failure));
}

void VanyxRoomService::updateNameWithRoomId(int64_t roomId, const std::string& name, VanyxSuccessID success,
                                            VanyxFailureError failure) {
  requestWithApiName("vanyx.m.room.update", Value{{"roomId", roomId}, {"name", name}}, "1.0", std::move(success),
                     std::move(failure));
}

void VanyxRoomService::dismissWithRoomId(int64_t roomId, VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName("vanyx.m.room.dismiss", Value{{"roomId", roomId}}, "2.0", std::move(success), std::move(failure));
}

void VanyxRoomService::updateRoomIcon(const std::optional<std::string>& cloudKey, int64_t roomId,
                                      VanyxSuccessID success, VanyxFailureError failure) {
  Value post{{"roomId", roomId}};
  if (cloudKey) post["background"] = *cloudKey;
  requestWithApiName("vanyx.m.room.background.update", post, "1.0", std::move(success), std::move(failure));
}

void VanyxRoomService::addGroupWithRoomId(int64_t roomId, const std::string& groupId, VanyxSuccessID success,
                                          VanyxFailureError failure) {
  requestWithApiName(kRelationSaveApi, roomItem(roomId, groupId, kVanyxRelationBizGroup), "1.0", std::move(success),
                     std::move(failure));
}

void VanyxRoomService::removeGroupWithRoomId(int64_t roomId, const std::string& groupId, VanyxSuccessID success,
                                             VanyxFailureError failure) {
  requestWithApiName(kRelationDeleteApi, roomItem(roomId, groupId, kVanyxRelationBizGroup), "1.0", std::move(success),
                     std::move(failure));
}

void VanyxRoomService::addDeviceWithRoomId(int64_t roomId, const std::string& devId, VanyxSuccessID success,
                                           VanyxFailureError failure) {
  requestWithApiName(kRelationSaveApi, roomItem(roomId, devId, kVanyxRelationBizDevice), "1.0", std::move(success),
                     std::move(failure));
}

void VanyxRoomService::removeDeviceWithRoomId(int64_t roomId, const std::string& devId, VanyxSuccessID success,
                                              VanyxFailureError failure) {
  requestWithApiName(kRelationDeleteApi, roomItem(roomId, devId, kVanyxRelationBizDevice), "1.0", std::move(success),
                     std::move(failure));
}

void VanyxRoomService::getDeviceGroupInfoWithRoomId(int64_t roomId, VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName("vanyx.m.device.relation.entity.list",
                     Value{{"parentId", roomId}, {"parentType", kVanyxRelationParentRoom}}, "1.0", std::move(success),
                     std::move(failure));
}

void VanyxRoomService::sortRoomRelationWithRoomId(int64_t roomId, const std::vector<std::string>& ids,
                                                  VanyxSuccessID success, VanyxFailureError failure) {
  const Value post{{"parentId", roomId}, {"parentType", kVanyxRelationParentRoom}, {"bizs", jsonText(relationList(ids))}};
  requestWithApiName("vanyx.m.device.relation.sort", post, "1.0", std::move(success), std::move(failure));
}

void VanyxRoomService::saveBatchRoomRelationWithRoomId(int64_t roomId, const std::vector<std::string>& ids,
                                                       VanyxSuccessID success, VanyxFailureError failure) {
  const Value post{{"parentId", roomId},
                   {"parentType", kVanyxRelationParentRoom},
                   {"bizs", jsonText(relationList(ids))},
                   {"onlyParent", true}};
  requestWithApiName("vanyx.m.device.relations.selected.save", post, "2.0", std::move(success), std::move(failure));
}

void VanyxRoomService::increaseRoomRelationWithRoomId(int64_t roomId, const std::vector<std::string>& ids,
                                                      VanyxSuccessID success, VanyxFailureError failure) {
  const Value post{{"roomId", roomId}, {"bizs", jsonText(relationList(ids))}};
  requestWithApiName("m.wenra.group.room.relation.save", post, "2.0", std::move(success), std::move(failure));
}

void VanyxRoomService::uploadSign(const std::string& fileName, const std::string& biz, const std::string& type,
                                  VanyxSuccessDict success, VanyxFailureError failure) {
  requestWithApiName("vanyx.m.storage.upload.sign",
                     Value{{"uploadFileName", fileName}, {"type", type}, {"method", "PUT"}, {"biz", biz}}, "3.0",
                     std::move(success), std::move(failure));
}

}  // namespace vanyx
