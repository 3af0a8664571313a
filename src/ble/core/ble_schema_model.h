// One DP schema entry of a BLE device as the cloud describes it; the DP/KLV conversion reads the entry's type
// ("obj" or "raw") and its property's type and enum names.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/value.h"

namespace vanyx {

class VanyxBLESchemaPropertyModel {
 public:
  // "bool", "enum", "value", "bitmap" or "string".
  std::string type;
  std::string unit;
  std::optional<int64_t> min;
  std::optional<int64_t> max;
  std::optional<int64_t> step;
  std::optional<int64_t> scale;
  std::optional<int64_t> maxlen;
  std::vector<std::string> label;
  // The enum's value names, in order.
  std::vector<std::string> range;
  Value selectedValue;

  static VanyxBLESchemaPropertyModel fromJson(const Value& json);
  // The cloud's form again (fields without a value left out).
  Value toJson() const;
};

class VanyxBLESchemaModel {
 public:
  // The cloud's "id".
  std::string dpId;
  std::string code;
  std::string name;
  std::string mode;
  // "obj" or "raw".
  std::string type;
  std::string iconname;
  VanyxBLESchemaPropertyModel property;

  static VanyxBLESchemaModel fromJson(const Value& json);
  // The cloud's form again, "id" for `dpId`.
  Value toJson() const;
};

// DP id text to its schema entry.
using VanyxBLESchemaDict = std::map<std::string, VanyxBLESchemaModel>;

}  // namespace vanyx
