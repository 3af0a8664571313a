// The records of the performance-gateway answers: how many more sub-devices a gateway takes per radio, and
// a gateway's binding properties.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/value.h"

namespace vanyx {

class VanyxSmartPerformanceGatewaySubMaximum {
 public:
  // Members "blu" and "zig"; numbers or decimal texts, anything else counts as 0.
  static std::shared_ptr<VanyxSmartPerformanceGatewaySubMaximum> modelWithJSON(const Value& json);

  int64_t blu = 0;  // BLE sub-devices the gateway still takes
  int64_t zig = 0;  // Zigbee sub-devices the gateway still takes
};

class VanyxSmartPerformanceGatewayProperty {
 public:
  // {"gwId", "gwAutoRelation", "subMaximum": {...}}; none when `json` is not a dictionary.
  static std::shared_ptr<VanyxSmartPerformanceGatewayProperty> modelWithJSON(const Value& json);
  // One record per dictionary of an array answer; other entries are skipped.
  static std::vector<std::shared_ptr<VanyxSmartPerformanceGatewayProperty>> listWithJSON(const Value& array);

  std::string gwId;
  bool gwAutoRelation = false;
  std::shared_ptr<VanyxSmartPerformanceGatewaySubMaximum> subMaximum;  // none when the answer has none

  // The `blu` of subMaximum, 0 without one.
  int64_t bluRoom() const { return subMaximum ? subMaximum->blu : 0; }
};

using VanyxPerformanceGatewayPropertyPtr = std::shared_ptr<VanyxSmartPerformanceGatewayProperty>;

}  // namespace vanyx
