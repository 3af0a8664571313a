/*
 * Registers the property tables of the DP schema records and reads a JSON array into a list of
 * them. Each table is a function-local static, built on the first call and shared afterwards.
 */
#include "device_model/records/schema_model.h"

#include "foundation/model_mapper.h"

namespace vanyx {

const ModelSchema<VanyxSmartSchemaPropertyModel>& VanyxSmartSchemaPropertyModel::modelSchema() {
  using Self = VanyxSmartSchemaPropertyModel;
  static const auto schema = ModelSchema<Self>() VANYX_SCHEMA_PROPERTY_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY);
  return schema;
}

const ModelSchema<VanyxSmartSchemaModel>& VanyxSmartSchemaModel::modelSchema() {
  using Self = VanyxSmartSchemaModel;
  static const auto schema =
      ModelSchema<Self>() VANYX_SCHEMA_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY).keys("dpId", {"id", "dpId"});
  return schema;
}

std::optional<VanyxSmartSchemaModelList> vanyxSchemaModelsFromJSON(const Value& value) {
  // An empty array still yields an engaged, empty list, so callers can tell it from a value of the
  // wrong kind.
  if (!value.is_array()) return std::nullopt;
  VanyxSmartSchemaModelList list;
  ModelCodec<VanyxSmartSchemaModelList>::read(value, list, ModelForm::Cloud, JsonKind::Any);
  return list;
}

template class VanyxModel<VanyxSmartSchemaPropertyModel>;
template class VanyxModel<VanyxSmartSchemaModel>;

}  // namespace vanyx
