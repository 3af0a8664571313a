/*
 * Keeps named marks in the extendInfo object of a discovered device record: reads give null or
 * false when there is no such object, and a write creates it.
 */
#include "mesh/sig/quick/quick_record_marks.h"

#include <string>

#include "mesh/sig/provisioned_mesh_node.h"

namespace vanyx {

Value quickRecordMark(const VanyxSmartSIGMeshDiscoverDeviceInfo& record, std::string_view key) {
  if (!record.extendInfo.is_object()) return nullptr;
  const auto found = record.extendInfo.find(std::string(key));
  return found == record.extendInfo.end() ? Value(nullptr) : *found;
}

// Tells a mark stored as null from an absent one; quickRecordMark returns null for both.
bool quickRecordHasMark(const VanyxSmartSIGMeshDiscoverDeviceInfo& record, std::string_view key) {
  return record.extendInfo.is_object() && record.extendInfo.contains(std::string(key));
}

// Strings and floats count as no: "1" and 1.0 both give false.
bool quickRecordHoldsYes(const VanyxSmartSIGMeshDiscoverDeviceInfo& record, std::string_view key) {
  const Value mark = quickRecordMark(record, key);
  if (mark.is_boolean()) return mark.get<bool>();
  if (mark.is_number_integer()) return mark.get<int64_t>() != 0;
  return false;
}

// An extendInfo that is no object is dropped for a new one.
void quickSetRecordMark(VanyxSmartSIGMeshDiscoverDeviceInfo& record, std::string_view key, Value value) {
  Value copy = record.extendInfo.is_object() ? record.extendInfo : Value::object();
  copy[std::string(key)] = std::move(value);
  record.extendInfo = std::move(copy);
}

}  // namespace vanyx
