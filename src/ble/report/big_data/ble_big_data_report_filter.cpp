/*
 * Checks data points against their schema entries and returns a copy holding just those that fit.
 * The filter looks up the schema of each entry, then judges object types by property kind and
 * limits, and raw types by their text encoding, which differs between sending and reporting.
 * Nothing here keeps state, so calls do not affect each other.
 */
#include "ble/report/big_data/ble_big_data_report_filter.h"

#include <algorithm>

#include "device_model/device_errors.h"
#include "foundation/base64.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/text_util.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

// An absent property sets no limit, and a kind not named here passes. Numeric kinds are compared
// after conversion to an integer, with both bounds included.
bool bigDataObjectFits(const VanyxSmartSchemaPropertyModel* property, const Value& value) {
  if (!property) return true;
  const std::string& kind = property->type();
  if (kind == "bool") return value.is_boolean();
  if (kind == "enum") {
    if (!value.is_string()) return false;
    const auto& range = property->range();
    return std::find(range.begin(), range.end(), value.get<std::string>()) != range.end();
  }
  const int64_t n = vanyxsdk_toInt(value);
  if (kind == "value") return property->min() <= static_cast<double>(n) && static_cast<double>(n) <= property->max();
  if (kind == "bitmap") {
    const int64_t bits = property->maxlen();
    if (n < 0) return false;
    // Shifting by 63 would overflow the signed type, and each non-negative int64 fits in 63 bits
    // anyway. Below that, a maxlen of 3 allows 0 to 7.
    if (bits >= 63) return true;
    if (bits <= 0) return n <= 0;
    return n <= (int64_t{1} << bits) - 1;
  }
  if (kind == "string") {
    return static_cast<int64_t>(vanyxsdk_utf8CharacterCount(vanyxsdk_toString(value))) <= property->maxlen();
  }
  return true;
}

}  // namespace

bool VanyxBLEBigDataReportFilter::isRawError(const std::string& text) {
  if (text.size() % 2 != 0) return true;
  for (char c : vanyxsdk_asciiLower(text)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return true;
  }
  return false;
}

std::shared_ptr<const VanyxSmartSchemaModel> VanyxBLEBigDataReportFilter::getSchemaModel(
    const std::string& dpId, const VanyxSmartSchemaModelList& schemaArray) {
  for (const auto& schema : schemaArray) {
    if (schema && schema->dpId() == dpId) return schema;
  }
  return nullptr;
}

Value VanyxBLEBigDataReportFilter::filter(const Value& dps, const std::string& devId,
                                          const VanyxSmartSchemaModelList& schemaArray, bool isPublish,
                                          std::optional<VanyxError>* error) {
  // Entries are erased from this copy while the loop walks dps, so the iteration stays valid.
  Value out = dps.is_object() ? dps : Value::object();
  const size_t given = out.size();
  if (dps.is_object()) {
    for (const auto& [dpId, value] : dps.items()) {
      auto schema = getSchemaModel(dpId, schemaArray);
      bool keep = true;
      if (!schema) {
        keep = false;
      } else if (value.is_null()) {
        keep = true;
      } else if (schema->mode() == "ro" && isPublish) {
        keep = false;
      } else if (schema->type() == "obj") {
        keep = bigDataObjectFits(schema->property().get(), value);
      } else if (schema->type() == "raw") {
        const std::string text = vanyxsdk_toString(value);
        if (isPublish) {
          keep = !isRawError(text);
        } else {
          // A report's raw value is Base64 text; one that does not decode is no raw value.
          auto bytes = vanyxsdk_base64Decode(text);
          keep = bytes && !isRawError(vanyxsdk_hexString(*bytes));
        }
        // Stores the text that was checked, so a raw value given as another kind leaves as a
        // string.
        if (keep) out[dpId] = text;
      } else {
        keep = false;
      }
      if (!keep) out.erase(dpId);
    }
  }
  // Input that is no object or has no entries also counts as illegal. When all entries fit, *error
  // is left untouched, so the caller must pass it in empty.
  if (out.size() < given || given == 0) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "dps invalid format devId:{} dps:{} of {} entries kept", devId, out.size(),
               given);
    if (error) *error = vanyxDeviceCoreError(VanyxDeviceCoreErrorDpIllegal, "dp_data_illegal");
  }
  return out;
}

}  // namespace vanyx
