#include "ble/report/dp_upload_limit.h"

#include "device_model/dp/dp_filter_service.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"

namespace vanyx {

std::optional<Value> vanyxDpSchemaExtension(const VanyxSmartSchemaModel& schema) {
  const std::string text = schema.extContent();
  if (text.empty()) return std::nullopt;
  auto parsed = vanyxsdk_objectFromJSONString(text);
  if (!parsed) {
    VANYX_LOGE(kVanyxSmartBeaconKitLogModule, "Faild to convert extContent to JSON Object, extContent:{}", text);
  }
  return parsed;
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
