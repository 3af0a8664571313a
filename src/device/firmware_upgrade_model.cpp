#include "device/firmware_upgrade_model.h"

#include "foundation/model_mapper.h"

namespace vanyx {

VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartFirmwareUpgradeModel, VANYX_FIRMWARE_UPGRADE_MODEL_PROPERTIES)

VanyxFirmwareUpgradeModelList vanyxFirmwareUpgradeModelsFromJSON(const Value& list) {
  VanyxFirmwareUpgradeModelList out;
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    if (auto model = VanyxSmartFirmwareUpgradeModel::modelWithJSON(item)) out.push_back(std::move(model));
  }
  return out;
}

}  // namespace vanyx
