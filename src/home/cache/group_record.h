// The home side's view of group records: mapping the cloud's group JSON onto VanyxSmartGroupModel and back
// (for the snapshot), and the home fields of a group (shared mark, creation time, orders) that the record
// itself does not carry. The home fields are kept per group id, process-wide, beside the core cache.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_model/cache/group_model.h"
#include "foundation/value.h"

namespace vanyx {

struct VanyxGroupHomeFields {
  bool isShare = false;
  int64_t time = 0;  // creation time, seconds since 1970
  int64_t displayOrder = 0;
  int64_t homeDisplayOrder = 0;
};

// A group record from the cloud's group dictionary: the id from "groupId", else "id"; the home id from
// "homeId", else "ownerId"; the home fields ("isShare" or "share", "time", "displayOrder",
// "homeDisplayOrder") are filed for the id. Null when `json` is not a dictionary or has no id.
std::shared_ptr<VanyxSmartGroupModel> vanyxsdk_groupModelFromJson(const Value& json);
// Every group of an array (elements that do not map are skipped).
std::vector<std::shared_ptr<VanyxSmartGroupModel>> vanyxsdk_groupModelsFromJson(const Value& array);
// The record with its home fields as a dictionary that vanyxsdk_groupModelFromJson reads back.
Value vanyxsdk_groupModelToJson(const VanyxSmartGroupModel& group);

// The home fields of a group id (zero values when none were filed).
VanyxGroupHomeFields vanyxsdk_groupHomeFields(const std::string& groupId);
// Changes the home fields of a group id in place.
void vanyxsdk_editGroupHomeFields(const std::string& groupId, const std::function<void(VanyxGroupHomeFields&)>& edit);
// Forgets every group's home fields (the core cache's reset).
void vanyxsdk_clearGroupHomeFields();

}  // namespace vanyx
