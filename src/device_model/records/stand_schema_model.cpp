/*
 * Registers the tables of the standard-code mapping and its two kinds of rule, and builds a
 * mapping from either a dictionary or JSON text. Each table is built once, on first use.
 */
#include "device_model/records/stand_schema_model.h"

#include "foundation/model_mapper.h"
#include "foundation/json.h"

namespace vanyx {

const ModelSchema<VanyxSmartStatusSchemaModel>& VanyxSmartStatusSchemaModel::modelSchema() {
  using Self = VanyxSmartStatusSchemaModel;
  static const auto schema = ModelSchema<Self>() VANYX_STATUS_SCHEMA_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY);
  return schema;
}

const ModelSchema<VanyxSmartFunctionSchemaModel>& VanyxSmartFunctionSchemaModel::modelSchema() {
  using Self = VanyxSmartFunctionSchemaModel;
  static const auto schema = ModelSchema<Self>() VANYX_FUNCTION_SCHEMA_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY);
  return schema;
}

const ModelSchema<VanyxSmartStandSchemaModel>& VanyxSmartStandSchemaModel::modelSchema() {
  using Self = VanyxSmartStandSchemaModel;
  // isProductCompatibled has a getter but a null setter because it is computed from the two rule
  // lists and has no field to write.
  static const auto schema = ModelSchema<Self>()
                                 .property("isProductCompatibled", &Self::isProductCompatibled, nullptr)
                                     VANYX_STAND_SCHEMA_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY);
  return schema;
}

std::shared_ptr<VanyxSmartStandSchemaModel> VanyxSmartStandSchemaModel::modelWithJSONOrText(const Value& value) {
  if (value.is_string()) {
    // Text that does not parse becomes a null Value, so both failures and dictionaries end in
    // modelWithJSON. get_ref borrows the string without copying and needs the is_string check
    // above.
    Value parsed = vanyxsdk_objectFromJSONString(value.get_ref<const std::string&>()).value_or(Value());
    return modelWithJSON(parsed);
  }
  return modelWithJSON(value);
}

template class VanyxModel<VanyxSmartStatusSchemaModel>;
template class VanyxModel<VanyxSmartFunctionSchemaModel>;
template class VanyxModel<VanyxSmartStandSchemaModel>;

}  // namespace vanyx
