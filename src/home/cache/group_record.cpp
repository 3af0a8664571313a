/*
 * Maps group records between JSON and VanyxSmartGroupModel, rejecting a record without an id
 * because the home cache files groups by that id.
 */
#include "home/cache/group_record.h"

namespace vanyx {

std::shared_ptr<VanyxSmartGroupModel> vanyxsdk_groupModelFromJson(const Value& json) {
  auto group = VanyxSmartGroupModel::modelWithJSON(json);
  if (!group || group->groupId().empty()) return nullptr;
  return group;
}

std::vector<std::shared_ptr<VanyxSmartGroupModel>> vanyxsdk_groupModelsFromJson(const Value& array) {
  std::vector<std::shared_ptr<VanyxSmartGroupModel>> list;
  // Input that is not an array gives an empty list rather than an error.
  if (!array.is_array()) return list;
  for (const auto& item : array) {
    if (auto group = vanyxsdk_groupModelFromJson(item)) list.push_back(std::move(group));
  }
  return list;
}

Value vanyxsdk_groupModelToJson(const VanyxSmartGroupModel& group) { return group.modelToJSONObject(); }

}  // namespace vanyx
