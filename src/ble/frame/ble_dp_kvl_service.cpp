#include "ble/frame/ble_dp_kvl_service.h"

#include <algorithm>
#include <string>

#include "ble/frame/ble_utils.h"
#include "ble/frame/klv_list.h"
#include "foundation/base64.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {

constexpr std::string_view kDpKvlLogTopic = "dpService";
constexpr uint8_t kDpKvlEnumNotInRange = 255;

const VanyxBLESchemaModel* dpKvlSchemaEntry(const VanyxBLESchemaDict* schema, std::string_view dpId) {
  if (schema == nullptr) return nullptr;
  const auto it = schema->find(std::string(dpId));
  return it != schema->end() ? &it->second : nullptr;
}

// The value bytes as one big-endian number: its low 64 bits, and whether higher bytes were not all zero.
struct DpKvlNumber {
  uint64_t low64 = 0;
  bool beyond64 = false;
};

DpKvlNumber dpKvlNumberOf(std::span<const uint8_t> bytes) {
  DpKvlNumber number;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes.size() - i > 8 && bytes[i] != 0) number.beyond64 = true;
    number.low64 = (number.low64 << 8) | bytes[i];
  }
  return number;
}

void encodeDpByProperty(uint32_t dpId, const Value& value, const VanyxBLESchemaPropertyModel& property,
                        const VanyxBLEKlvListHandler& handler) {
  const std::string& type = property.type;
  if (type == "bool") {
    const uint8_t byte = vanyxsdk_toBool(value) ? 1 : 0;
    handler(dpId, VanyxKlvTypeBool, &byte, 1);
  } else if (type == "enum") {
    const auto& range = property.range;
    const auto it = std::find(range.begin(), range.end(), vanyxsdk_toString(value));
    const uint8_t index = it != range.end() ? static_cast<uint8_t>(it - range.begin()) : kDpKvlEnumNotInRange;
    handler(dpId, VanyxKlvTypeEnum, &index, 1);
  } else if (type == "value" || type == "bitmap") {
    const uint32_t number = static_cast<uint32_t>(vanyxsdk_toInt(value));
    handler(dpId, type == "value" ? VanyxKlvTypeValue : VanyxKlvTypeBitmap, &number, 4);
  } else if (type == "string") {
    const std::string text = vanyxsdk_toString(value);
    handler(dpId, VanyxKlvTypeString, text.data(), text.size());
  }
}

void encodeRawDp(uint32_t dpId, const Value& value, int32_t bleProtocolV, const VanyxBLEKlvListHandler& handler) {
  const std::string text = vanyxsdk_toString(value);
  const auto bytes = vanyxsdk_base64Decode(text);
  if (!bytes) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "Illegal raw: {}", text);
    return;
  }
  const size_t limit = bleProtocolV < 4 ? 0xFF : 0xFFFF;
  if (bytes->size() > limit) return;
  handler(dpId, VanyxKlvTypeRaw, bytes->data(), bytes->size());
}

std::optional<Value> dpsOfKlvList(uint32_t result, const VanyxKlvList& list, const VanyxBLESchemaDict* schema) {
  if (result != VanyxFrameResultDone) return std::nullopt;
  Value dps = Value::object();
  for (const VanyxKlvEntry& entry : list) VanyxBLEDpKvlService::handleDPWithDps(dps, entry.value, entry.id, entry.type, schema);
  return dps;
}

}  // namespace

void VanyxBLEDpKvlService::dps_2_KvlListWithDps(const Value& dps, const VanyxBLESchemaDict* schema,
                                                int32_t bleProtocolV, const VanyxBLEKlvListHandler& handler) {
  if (schema == nullptr) VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[{}] device schemaDict is nil", kDpKvlLogTopic);
  if (!dps.is_object() || !handler) return;
  for (const auto& [key, value] : dps.items()) {
    const uint32_t dpId = static_cast<uint32_t>(vanyxsdk_toUInt(Value(key)));
    const VanyxBLESchemaModel* entry = dpKvlSchemaEntry(schema, key);
    if (entry == nullptr) continue;
    if (entry->type == "obj") {
      encodeDpByProperty(dpId, value, entry->property, handler);
    } else if (entry->type == "raw") {
      encodeRawDp(dpId, value, bleProtocolV, handler);
    }
  }
}

std::optional<Value> VanyxBLEDpKvlService::kvlList_2_Dps(std::span<const uint8_t> data,
                                                         const VanyxBLESchemaDict* schema) {
  VanyxKlvList list;
  const uint32_t result = data_2_klvlist(data, list);
  return dpsOfKlvList(result, list, schema);
}

std::optional<Value> VanyxBLEDpKvlService::sec_kvlList_2_Dps(std::span<const uint8_t> data,
                                                             const VanyxBLESchemaDict* schema, uint8_t klvtype) {
  VanyxKlvList list;
  const uint32_t result = sec_data_2_klvlist(data, list, klvtype);
  return dpsOfKlvList(result, list, schema);
}

Value& VanyxBLEDpKvlService::handleDPWithDps(Value& dps, std::span<const uint8_t> data, uint32_t dpId, uint8_t dpType,
                                             const VanyxBLESchemaDict* schema) {
  const std::string id = std::to_string(dpId);
  const Bytes bytes(data.begin(), data.end());
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLE DP FILTER ====>dpid is {}, data is {}", id,
             vanyxsdk_hexString(bytes));
  const VanyxBLESchemaModel* entry = dpKvlSchemaEntry(schema, id);
  if (entry == nullptr) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLE DP FILTER ERROR ====> schemaDict don't contain dpId {}", id);
    return dps;
  }
  const int expected = filterDpTypeWithSchemaDict(schema, id);
  if (expected != dpType) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule,
               "VanyxBLE DP FILTER ERROR ====> dpType Error with dpId {}。 right dpType is {}, but now is {}", id,
               expected, dpType);
    return dps;
  }
  const DpKvlNumber number = dpKvlNumberOf(data);
  switch (dpType) {
    case VanyxKlvTypeRaw:
      dps[id] = vanyxsdk_base64Encode(bytes);
      break;
    case VanyxKlvTypeBool:
      dps[id] = number.low64 != 0 || number.beyond64;
      break;
    case VanyxKlvTypeValue:
      dps[id] = static_cast<int32_t>(static_cast<uint32_t>(number.low64));
      break;
    case VanyxKlvTypeString: {
      const std::string text(bytes.begin(), bytes.end());
      if (vanyxsdk_bleIsValidUtf8(text)) dps[id] = text;
      break;
    }
    case VanyxKlvTypeEnum:
      if (!number.beyond64 && number.low64 < entry->property.range.size()) dps[id] = entry->property.range[number.low64];
      break;
    case VanyxKlvTypeBitmap:
      dps[id] = number.low64;
      break;
    default:
      break;
  }
  return dps;
}

int VanyxBLEDpKvlService::filterDpTypeWithSchemaDict(const VanyxBLESchemaDict* schema, std::string_view dpId) {
  const VanyxBLESchemaModel* entry = dpKvlSchemaEntry(schema, dpId);
  if (entry == nullptr) return -1;
  if (entry->type == "raw") return VanyxKlvTypeRaw;
  if (entry->type != "obj") return -1;
  const std::string& type = entry->property.type;
  if (type == "bool") return VanyxKlvTypeBool;
  if (type == "enum") return VanyxKlvTypeEnum;
  if (type == "value") return VanyxKlvTypeValue;
  if (type == "bitmap") return VanyxKlvTypeBitmap;
  if (type == "string") return VanyxKlvTypeString;
  return -1;
}

}  // namespace vanyx
