/*
 * Registers the property table of the UI component record, built once on first use, and
 * instantiates its model base here.
 */
#include "device_model/records/ui_component.h"

#include "foundation/model_mapper.h"

namespace vanyx {

const ModelSchema<VanyxSmartUIComponent>& VanyxSmartUIComponent::modelSchema() {
  using Self = VanyxSmartUIComponent;
  static const auto schema = ModelSchema<Self>() VANYX_UI_COMPONENT_PROPERTIES(VANYX_REGISTER_PROPERTY);
  return schema;
}

template class VanyxModel<VanyxSmartUIComponent>;

}  // namespace vanyx
