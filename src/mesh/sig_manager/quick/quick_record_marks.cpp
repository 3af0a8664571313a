#include "mesh/sig_manager/quick/quick_record_marks.h"

#include <cctype>
#include <string>

#include "mesh/sig_manager/node/provisioned_mesh_node.h"

namespace vanyx {

Value quickRecordMark(const VanyxSmartSIGMeshDiscoverDeviceInfo& record, std::string_view key) {
  if (!record.extendInfo.is_object()) return nullptr;
  const auto found = record.extendInfo.find(std::string(key));
  return found == record.extendInfo.end() ? Value(nullptr) : *found;
}

bool quickRecordHasMark(const VanyxSmartSIGMeshDiscoverDeviceInfo& record, std::string_view key) {
  return record.extendInfo.is_object() && record.extendInfo.contains(std::string(key));
}

bool quickRecordHoldsYes(const VanyxSmartSIGMeshDiscoverDeviceInfo& record, std::string_view key) {
  const Value mark = quickRecordMark(record, key);
  if (mark.is_boolean()) return mark.get<bool>();
  if (mark.is_number_integer()) return mark.get<int64_t>() != 0;
  return false;
}

uint16_t quickRecordCategoryExt(const VanyxSmartSIGMeshDiscoverDeviceInfo& record) {
  const Value mark = quickRecordMark(record, kQuickMeshCategoryExt);
  if (!mark.is_string()) return 0;
  const std::string text = mark.get<std::string>();
  if (text.size() != 4) return 0;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return 0;
  }
  return static_cast<uint16_t>(std::stoul(text, nullptr, 16));
}

void quickSetRecordMark(VanyxSmartSIGMeshDiscoverDeviceInfo& record, std::string_view key, Value value) {
  Value copy = record.extendInfo.is_object() ? record.extendInfo : Value::object();
  copy[std::string(key)] = std::move(value);
  record.extendInfo = std::move(copy);
}

}  // namespace vanyx
