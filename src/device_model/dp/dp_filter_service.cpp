#include "device_model/dp/dp_filter_service.h"

#include <limits>

#include "device_model/device_errors.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/text_util.h"
#include "foundation/value_convert.h"
#include "device_model/dp/dp_raw_codec.h"

namespace vanyx {

namespace {

// Character count of UTF-8 text (continuation bytes are not counted).
bool keepTyped(const VanyxSmartSchemaPropertyModel& property, const Value& v) {
  const std::string& type = property.type();
  if (type == "bool") return v.is_boolean();
  if (type == "enum") {
    if (!v.is_string()) return false;  // the range holds texts only, so another kind never equals a member
    const auto& range = property.range();
    return std::find(range.begin(), range.end(), v.get<std::string>()) != range.end();
  }
  if (type == "value") {
    const double n = static_cast<double>(vanyxsdk_toInt(v));
    return property.min() <= n && n <= property.max();
  }
  if (type == "bitmap") {
    const int64_t n = vanyxsdk_toInt(v);
    return n >= 0 && n <= vanyxsdk_bitmapMaxValue(property.maxlen());
  }
  if (type == "string") {
    return static_cast<int64_t>(vanyxsdk_utf8CharacterCount(vanyxsdk_toString(v))) <= property.maxlen();
  }
  return true;
}
}  // namespace

int64_t vanyxsdk_bitmapMaxValue(int64_t bits) {
  if (bits <= 0) return 0;
  if (bits >= 63) return std::numeric_limits<int64_t>::max();
  return (int64_t{1} << bits) - 1;
}

bool VanyxDpFilterService::isRawError(std::string_view text) { return vanyxsdk_isRawError(text); }

std::shared_ptr<const VanyxSmartSchemaModel> VanyxDpFilterService::getSchemaModel(
    const std::string& dpId, const VanyxSmartSchemaModelList& schemaArray) {
  for (const auto& schema : schemaArray) {
    if (schema && schema->dpId() == dpId) return schema;
  }
  return nullptr;
}

namespace {

enum class DpVerdict { kKeep, kDrop, kConvert };

// What the filter does with one DP: keeps its value, drops it, or keeps `converted` instead (a raw DP's
// other encoding).
DpVerdict judgeDp(const std::string& dpId, const Value& v, const VanyxSmartSchemaModelList& schemaArray,
                  bool isPublish, std::string& converted) {
  const auto schema = VanyxDpFilterService::getSchemaModel(dpId, schemaArray);
  if (!schema) return DpVerdict::kDrop;
  if (v.is_null()) return DpVerdict::kKeep;  // a null value passes every check, the read-only one too
  if (isPublish && schema->mode() == "ro") return DpVerdict::kDrop;
  if (schema->type() == "obj") {
    const auto& property = schema->property();
    return !property || keepTyped(*property, v) ? DpVerdict::kKeep : DpVerdict::kDrop;
  }
  if (schema->type() == "raw") {
    const std::string text = vanyxsdk_toString(v);
    auto other = isPublish ? vanyxsdk_rawHexToBase64(text) : vanyxsdk_rawBase64ToHex(text);
    if (!other || vanyxsdk_isRawError(isPublish ? text : *other)) return DpVerdict::kDrop;
    converted = std::move(*other);
    return DpVerdict::kConvert;
  }
  return DpVerdict::kDrop;
}

}  // namespace

Value VanyxDpFilterService::filter(Value dps, const std::string& devId, const VanyxSmartSchemaModelList& schemaArray,
                                   bool isPublish, std::optional<VanyxError>* error) {
  const bool input = dps.is_object();
  const size_t inputSize = input ? dps.size() : 0;
  std::string converted;
  if (inputSize > 0) {
    // Most reports keep every DP as it came: then the input itself is the answer and nothing is rebuilt.
    bool unchanged = true;
    for (const auto& [dpId, v] : dps.items()) {
      if (judgeDp(dpId, v, schemaArray, isPublish, converted) != DpVerdict::kKeep) {
        unchanged = false;
        break;
      }
    }
    if (unchanged) return dps;
  }
  Value kept = Value::object();
  if (input) {
    for (const auto& [dpId, v] : dps.items()) {
      switch (judgeDp(dpId, v, schemaArray, isPublish, converted)) {
        case DpVerdict::kKeep:
          kept[dpId] = v;
          break;
        case DpVerdict::kConvert:
          kept[dpId] = converted;
          break;
        case DpVerdict::kDrop:
          break;
      }
    }
  }
  if (kept.size() < inputSize || inputSize == 0) {
    // A report that carries no DP (a record read during pairing, say) is no fault; DPs dropped, or a publish
    // of nothing, are.
    if (inputSize == 0 && !isPublish) {
      VANYX_LOGD(kVanyxSmartKitLogModule, "dps invalid format devId:{} validDps:{}", devId, kept.dump());
    } else {
      VANYX_LOGE(kVanyxSmartKitLogModule, "dps invalid format devId:{} validDps:{}", devId, kept.dump());
    }
    if (error) *error = vanyxDeviceCoreError(VanyxDeviceCoreErrorDpIllegal, "dp_data_illegal", isPublish ? 102 : 200);
  }
  return kept;
}

}  // namespace vanyx
