// The home side's mapping of group records: the cloud's group JSON to VanyxSmartGroupModel and back (the
// snapshot keeps groups in their cloud form).
#pragma once

#include <memory>
#include <vector>

#include "device_model/cache/group_model.h"
#include "foundation/value.h"

namespace vanyx {

// A group record from the cloud's group dictionary; null when `json` is not a dictionary or has no id.
std::shared_ptr<VanyxSmartGroupModel> vanyxsdk_groupModelFromJson(const Value& json);
// Every group of an array (elements that do not map are skipped).
std::vector<std::shared_ptr<VanyxSmartGroupModel>> vanyxsdk_groupModelsFromJson(const Value& array);
// The record as a dictionary that vanyxsdk_groupModelFromJson reads back.
Value vanyxsdk_groupModelToJson(const VanyxSmartGroupModel& group);

}  // namespace vanyx
