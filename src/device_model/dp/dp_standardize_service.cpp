#include "device_model/dp/dp_standardize_service.h"

#include <algorithm>

#include "device_model/device_errors.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"
#include "device_model/cache/group_model.h"
#include "device_model/records/device_model.h"
#include "device_model/records/stand_schema_model.h"
#include "foundation/json.h"

namespace vanyx {

namespace {

// What the translation reads of a device or a group.
struct Target {
  const char* idLabel;  // "devId" or "groupId", for the log lines
  std::string id;
  std::string productId;
  bool standard = false;
  VanyxSmartSchemaModelList schemaArray;
  std::shared_ptr<const VanyxSmartStandSchemaModel> standSchema;
  bool group = false;
};

Target targetOf(const VanyxSmartDeviceModel& d) {
  return {"devId", d.devId(), d.productId(), d.standard(), d.schemaArray(), d.standSchemaModel(), false};
}

Target targetOf(const VanyxSmartGroupModel& g) {
  return {"groupId", g.groupId(), g.productId(), g.standard(), g.schemaArray(), g.standSchemaModel(), true};
}

bool supported(const std::string& strategy) {
  const auto& list = VanyxSupportStrategy();
  return std::find(list.begin(), list.end(), strategy) != list.end();
}

bool compatible(const Target& t) { return t.standSchema && t.standSchema->isProductCompatibled(); }

std::shared_ptr<const VanyxSmartSchemaModel> schemaByCode(const Target& t, const std::string& code) {
  for (const auto& s : t.schemaArray) {
    if (s && s->code() == code) return s;
  }
  return nullptr;
}

std::shared_ptr<const VanyxSmartSchemaModel> schemaById(const Target& t, const std::string& dpId) {
  for (const auto& s : t.schemaArray) {
    if (s && s->dpId() == dpId) return s;
  }
  return nullptr;
}

Value parseObject(const std::string& text) {
  Value parsed = vanyxsdk_objectFromJSONString(text).value_or(Value());
  return parsed.is_object() ? parsed : Value();
}

// The text form a value table is keyed by: true is "1", a number its decimal text, a string itself.
std::string lookupKey(const Value& v) { return vanyxsdk_toString(v); }

Value publish(const Value& dpCodes, const Target& t, std::optional<VanyxError>* error) {
  Value result = Value::object();
  const bool input = dpCodes.is_object();
  if (input) {
    for (const auto& [code, value] : dpCodes.items()) {
      if (t.standard) {
        if (auto schema = schemaByCode(t, code)) result[schema->dpId()] = value;
        continue;
      }
      if (!compatible(t)) {
        // A product without a compatible standard schema is simply not translated: nothing went wrong.
        VANYX_LOGD(kVanyxSmartKitLogModule, "[Warning] the pid {} not compatible", t.productId);
        continue;
      }
      std::shared_ptr<const VanyxSmartFunctionSchemaModel> rule;
      for (const auto& f : t.standSchema->functionSchemaList()) {
        if (f && f->standardCode() == code) {
          rule = f;
          break;
        }
      }
      if (!rule) continue;
      if (!supported(rule->strategyCode())) {
        VANYX_LOGW(kVanyxSmartKitLogModule, "[Warning] pid {} publish un support the strategy {}", t.productId, rule->strategyCode());
        continue;
      }
      const Value mapping = parseObject(rule->strategyValue());
      const Value converted = mapping.is_object()
                                  ? VanyxDpStandardizeService::convertValue(value, rule->standardType(), mapping)
                                  : Value::object();
      for (const auto& [dpCode, v] : converted.items()) {
        if (auto schema = schemaByCode(t, dpCode)) result[schema->dpId()] = v;
      }
    }
  }
  const size_t inputSize = input ? dpCodes.size() : 0;
  if (result.size() < inputSize || inputSize == 0) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "dps invalid format {}:{} dpCodes:{}", t.idLabel, t.id, input ? dpCodes.dump() : "{}");
    if (error) *error = vanyxDeviceCoreError(VanyxDeviceCoreErrorDpIllegal, "dp_data_illegal");
  }
  VANYX_LOGI(kVanyxSmartKitLogModule, "publish dpCodes {} --- convert dps {}", input ? dpCodes.dump() : "{}", result.dump());
  return result;
}

Value report(const Value& dps, const Target& t, std::optional<VanyxError>* error) {
  Value result = Value::object();
  const bool input = dps.is_object();
  if (input) {
    for (const auto& [dpId, value] : dps.items()) {
      auto schema = schemaById(t, dpId);
      if (!schema) continue;
      if (t.standard) {
        result[schema->code()] = value;
        continue;
      }
      if (!compatible(t)) {
        // Both report paths log the warning, as the publish paths do.
        VANYX_LOGD(kVanyxSmartKitLogModule, "[Warning] the pid {} not compatible", t.productId);
        continue;
      }
      std::shared_ptr<const VanyxSmartStatusSchemaModel> rule;
      for (const auto& r : t.standSchema->statusSchemaList()) {
        if (r && r->dpCode() == schema->code()) {
          rule = r;
          break;
        }
      }
      if (!rule) continue;
      if (!supported(rule->strategyCode())) {
        VANYX_LOGW(kVanyxSmartKitLogModule, "[Warning] pid {} report un support the strategy {}", t.productId, rule->strategyCode());
        continue;
      }
      const Value mapping = parseObject(rule->strategyValue());
      if (!mapping.is_object()) continue;
      result.update(VanyxDpStandardizeService::convertValue(value, rule->standardType(), mapping));
    }
  }
  const size_t inputSize = input ? dps.size() : 0;
  if (result.size() > inputSize || inputSize == 0) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "dps invalid format {}:{} dps:{}", t.idLabel, t.id, input ? dps.dump() : "{}");
    if (error) *error = vanyxDeviceCoreError(VanyxDeviceCoreErrorDpIllegal, "dp_data_illegal");
  }
  return result;
}

}  // namespace

const std::vector<std::string>& VanyxSupportStrategy() {
  static const std::vector<std::string> list = {
      "default",         "enum",           "dj_v1_hsv_alg",   "dj_v1_scene_alg", "cz_timer1_alg",
      "cz_timer2_alg",   "dj_v2_color_alg", "dj_v2_contr_alg", "dj_v2_music_alg", "dj_v2_scene_alg"};
  return list;
}

Value VanyxDpStandardizeService::standardizePublishWithDpCodes(const Value& dpCodes, const VanyxSmartDeviceModel& device,
                                                              std::optional<VanyxError>* error) {
  return publish(dpCodes, targetOf(device), error);
}

Value VanyxDpStandardizeService::standardizePublishWithDpCodes(const Value& dpCodes, const VanyxSmartGroupModel& group,
                                                              std::optional<VanyxError>* error) {
  return publish(dpCodes, targetOf(group), error);
}

Value VanyxDpStandardizeService::standardizeReportWithDps(const Value& dps, const VanyxSmartDeviceModel& device,
                                                         std::optional<VanyxError>* error) {
  return report(dps, targetOf(device), error);
}

Value VanyxDpStandardizeService::standardizeReportWithDps(const Value& dps, const VanyxSmartGroupModel& group,
                                                         std::optional<VanyxError>* error) {
  return report(dps, targetOf(group), error);
}

Value VanyxDpStandardizeService::convertValue(const Value& value, const std::string& standardType,
                                              const Value& strategyValue) {
  Value result = Value::object();
  if (!strategyValue.is_object()) return result;
  for (const auto& [target, mappingValue] : strategyValue.items()) {
    const std::string mapping = vanyxsdk_toString(mappingValue);
    if (mapping.empty() || mapping == "$") {
      result[target] = value;
      continue;
    }
    const Value table = vanyxsdk_objectFromJSONString(mapping).value_or(Value());  // fragments allowed
    if (!table.is_object()) {
      result[target] = mapping;  // a constant
      continue;
    }
    auto it = table.find(lookupKey(value));
    if (standardType == "Integer") {
      result[target] = it == table.end() ? 0 : vanyxsdk_toInt(*it);
    } else if (standardType == "Boolean") {
      result[target] = it == table.end() ? false : vanyxsdk_toBool(*it);
    } else if (it != table.end()) {
      result[target] = *it;
    }
  }
  return result;
}

}  // namespace vanyx
