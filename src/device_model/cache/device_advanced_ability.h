// VanyxSmartDeviceAdvancedAbility: one advanced ability of a device (a code that is switched on or off),
// stored by the core cache per device id.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/model.h"

namespace vanyx {

#define VANYX_DEVICE_ADVANCED_ABILITY_PROPERTIES(X) \
  X(std::string, devId, setDevId, Any)              \
  X(std::string, code, setCode, Any)                \
  X(bool, value, setValue, Any)                     \
  X(int64_t, homeId, setHomeId, Any)

class VanyxSmartDeviceAdvancedAbility : public VanyxModel<VanyxSmartDeviceAdvancedAbility> {
 public:
  VANYX_DEVICE_ADVANCED_ABILITY_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartDeviceAdvancedAbility>& modelSchema();
};

}  // namespace vanyx
