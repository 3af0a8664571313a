#include "ble/report/dp_upload_limit.h"

#include "device_model/dp/dp_filter_service.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/value_convert.h"

namespace vanyx {

std::optional<Value> vanyxble_extContentToJSONObject(const VanyxSmartSchemaModel& schema) {
  const std::string text = schema.extContent();
  if (text.empty()) return std::nullopt;
  auto parsed = vanyxsdk_objectFromJSONString(text);
  if (!parsed) {
    // The schema's own text (the product's definition, not the user's data).
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "Faild to convert extContent to JSON Object, extContent:{}", text);
  }
  return parsed;
}

std::optional<Value> vanyxDpSchemaExtension(const VanyxSmartSchemaModel& schema) {
  return vanyxble_extContentToJSONObject(schema);
}

VanyxBleDpUploadLimitRecords& VanyxBleDpUploadLimitCache() {
  static NeverDestroyed<VanyxBleDpUploadLimitRecords> records;
  return *records;
}

void VanyxBleDpUploadLimitCacheResetForTesting() {
  auto& records = VanyxBleDpUploadLimitCache();
  std::lock_guard lock(records.lock);
  records.devices.clear();
}

bool VanyxBleDpUploadLimitCacheForDevice(const std::optional<std::string>& devId,
                                         const std::function<void(Value&)>& pass) {
  if (!devId) return false;
  auto& records = VanyxBleDpUploadLimitCache();
  std::lock_guard lock(records.lock);
  auto [entry, made] = records.devices.try_emplace(*devId, Value::object());
  (void)made;
  if (pass) pass(entry->second);
  return true;
}

Value vanyxDpsPassingUploadLimit(const Value& dps, const VanyxSmartSchemaModelList& schemas, Value& record,
                                 double nowMs) {
  Value passed = Value::object();
  if (!dps.is_object()) return passed;
  if (!record.is_object()) record = Value::object();
  for (const auto& [dpId, value] : dps.items()) {
    auto schema = VanyxDpFilterService::getSchemaModel(dpId, schemas);
    const auto extension = schema ? vanyxDpSchemaExtension(*schema) : std::nullopt;
    if (!extension || !extension->is_object() || extension->empty()) {
      passed[dpId] = value;
      continue;
    }
    if (auto cloudless = extension->find("cloudless"); cloudless != extension->end() && vanyxsdk_toBool(*cloudless)) {
      continue;
    }
    const double frequency = extension->contains("frequency") ? vanyxsdk_toDouble((*extension)["frequency"]) : 0;
    const Value* entry = record.contains(dpId) ? &record[dpId] : nullptr;
    const bool fresh = !entry || !entry->is_object() || entry->empty();
    const bool due = fresh || nowMs > vanyxsdk_toDouble(entry->value("dpTime", Value(0))) + frequency ||
                     vanyxsdk_toString(entry->value("dpValue", Value())) != vanyxsdk_toString(value);
    if (!due) continue;
    passed[dpId] = value;
    record[dpId] = Value{{"dpValue", value}, {"dpTime", nowMs}};
  }
  if (passed.empty() || passed.size() == dps.size()) return passed;
  for (const auto& [dpId, value] : dps.items()) record[dpId] = Value{{"dpValue", value}, {"dpTime", nowMs}};
  return dps;
}

}  // namespace vanyx
