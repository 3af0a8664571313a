#include "device_model/cache/device_advanced_ability.h"

#include "foundation/model_mapper.h"

namespace vanyx {

const ModelSchema<VanyxSmartDeviceAdvancedAbility>& VanyxSmartDeviceAdvancedAbility::modelSchema() {
  using Self = VanyxSmartDeviceAdvancedAbility;
  static const auto schema = ModelSchema<Self>() VANYX_DEVICE_ADVANCED_ABILITY_PROPERTIES(VANYX_REGISTER_PROPERTY);
  return schema;
}

template class VanyxModel<VanyxSmartDeviceAdvancedAbility>;

}  // namespace vanyx
