#include "home/api/diy_home_extention.h"

#include "foundation/json.h"
#include "foundation/value_convert.h"
#include "home/api/room_service.h"

namespace vanyx {

void VanyxDiyHomeExtention::diyHomeFetchHiddenItemsWithGID(int64_t homeId, HiddenItems success,
                                                            VanyxFailureError failure) {
  requestWithApiName(
      "m.wenra.app.home.device.hide.list", Value{{"homeId", std::to_string(homeId)}}, "1.0",
      [success](const Value& result) {
        Value devices = Value::array();
        Value groups = Value::array();
        for (const auto& item : result.is_array() ? result : Value::array()) {
          if (!item.is_object() || !item.contains("bizId")) continue;
          const int64_t kind = vanyxsdk_toInt(item.value("bizType", Value()));
          (kind == kVanyxRelationBizGroup ? groups : devices).push_back(item["bizId"]);
        }
        if (success) success(devices, groups);
      },
      std::move(failure));
}

void VanyxDiyHomeExtention::diyHomeModifyHiddenItemsWithGID(int64_t homeId, const std::vector<std::string>& deviceIds,
                                                             const std::vector<std::string>& groupIds, bool hidden,
                                                             VanyxSuccessID success, VanyxFailureError failure) {
  Value items = Value::array();
  for (const auto& id : deviceIds) items.push_back({{"bizId", id}, {"bizType", kVanyxRelationBizDevice}});
  for (const auto& id : groupIds) items.push_back({{"bizId", id}, {"bizType", kVanyxRelationBizGroup}});
  const Value post{{"homeId", std::to_string(homeId)}, {"hideData", vanyxsdk_JSONString(items).value_or("")}, {"hide", hidden}};
  requestWithApiName("m.wenra.app.home.device.hide.save", post, "1.0", std::move(success), std::move(failure));
}

}  // namespace vanyx
