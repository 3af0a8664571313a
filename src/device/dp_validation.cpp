#include "device/dp_validation.h"

#include "device_model/device_errors.h"
#include "device_model/cache/device_cache_service.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {
namespace {

// Whether `value` fits the DP's declared type (types without a plain check are accepted).
bool fitsType(const VanyxSmartSchemaModel& dp, const Value& value) {
  auto property = dp.property();
  if (!property) return true;
  const std::string& type = property->type();
  if (type == "bool") return value.is_boolean();
  if (type == "value") return value.is_number() && value.get<double>() >= property->min() && value.get<double>() <= property->max();
  if (type == "enum" || type == "string" || type == "bitmap") return !value.is_null();
  return true;
}

// The plain check used until the caches' DP filter is installed: the DP exists in the schema, fits its type
// and, when publishing, is not read-only.
Value plainFilter(const Value& dps, const VanyxSmartSchemaModelList& schema, bool isPublish) {
  Value out = Value::object();
  for (const auto& [dpId, value] : dps.items()) {
    for (const auto& dp : schema) {
      if (!dp || dp->dpId() != dpId) continue;
      if (isPublish && dp->mode() == "ro") break;
      if (fitsType(*dp, value)) out[dpId] = value;
      break;
    }
  }
  return out;
}

}  // namespace

Value vanyxFilterDps(const Value& dps, const std::string& devId, const VanyxSmartSchemaModelList& schema,
                     bool isPublish, std::optional<VanyxError>& error) {
  if (!dps.is_object() || dps.empty()) {
    // A report that carries no DP is no fault (see the cache's filter); a publish of nothing is.
    if (isPublish || !dps.is_object()) {
      VANYX_LOGE(kVanyxSmartKitLogModule, "dps invalid format devId:{} validDps:{}", devId, "{}");
    } else {
      VANYX_LOGD(kVanyxSmartKitLogModule, "dps invalid format devId:{} validDps:{}", devId, "{}");
    }
    error = vanyxDeviceCoreError(VanyxDeviceCoreErrorDpIllegal, "dp_data_illegal", isPublish ? 102 : 200);
    return Value::object();
  }
  auto& installed = VanyxDeviceCacheService::hooks().filterDps;
  if (installed) return installed(dps, devId, schema, isPublish, error);
  Value out = plainFilter(dps, schema, isPublish);
  if (out.size() != dps.size()) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "dps invalid format devId:{} validDps:{}", devId, out.dump());
    error = vanyxDeviceCoreError(VanyxDeviceCoreErrorDpIllegal, "dp_data_illegal", isPublish ? 102 : 200);
  }
  return out;
}

}  // namespace vanyx
