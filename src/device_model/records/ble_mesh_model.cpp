/*
 * Builds, once on first use, the schema that maps the mesh record's fields, with appKey added by
 * hand because it lies outside the property list and its getter prefers meshKey.
 */
#include "device_model/records/ble_mesh_model.h"

#include "foundation/model_mapper.h"

namespace vanyx {

const ModelSchema<VanyxSmartBleMeshModel>& VanyxSmartBleMeshModel::modelSchema() {
  using Self = VanyxSmartBleMeshModel;
  static const auto schema = ModelSchema<Self>() VANYX_BLE_MESH_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .property("appKey", &Self::appKey, &Self::setAppKey)
                                 .keys("homeId", {"ownerId"})
                                 .keys("netKey", {"name"});
  return schema;
}

template class VanyxModel<VanyxSmartBleMeshModel>;

}  // namespace vanyx
