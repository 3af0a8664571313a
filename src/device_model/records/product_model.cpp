/*
 * Builds a product record from cloud JSON and derives the key it is cached under. The property
 * table registers the fields, and the transform fills those that need more than one key or a
 * fallback. Schema text ends up in schema_ first and is parsed into schemaArray_ afterwards, so
 * those two steps must keep their order.
 */
#include "device_model/records/product_model.h"

#include "device_model/records/panel_fields.h"
#include "foundation/json.h"
#include "foundation/model_mapper.h"
#include "foundation/value_convert.h"

namespace vanyx {

const ModelSchema<VanyxSmartProductModel>& VanyxSmartProductModel::modelSchema() {
  using Self = VanyxSmartProductModel;
  static const auto schema = ModelSchema<Self>() VANYX_PRODUCT_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("productId", {"id"})
                                 .keys("standSchemaModel", {"sSchema"})
                                 .transform([](Self& m, const Value& json) { return m.transformFromDictionary(json); });
  return schema;
}

template class VanyxModel<VanyxSmartProductModel>;

std::string VanyxSmartProductModel::cacheKey() const {
  // An id "abc" gives "abc_1.0.0" both for an empty version and for an explicit "1.0.0".
  return productId_ + "_" + (productVer_.empty() ? std::string("1.0.0") : productVer_);
}

bool VanyxSmartProductModel::transformFromDictionary(const Value& json) {
  using records_detail::entry;
  // Without "id" the current productId_ stays, whereas productVer_ is reset to the default.
  if (json.contains("id")) productId_ = vanyxsdk_toString(json["id"]);
  productVer_ = json.contains("productVer") ? vanyxsdk_toString(json["productVer"]) : std::string("1.0.0");
  origin_ = json;
  if (const Value* u = records_detail::nonEmptyDictionary(json, "uiInfo")) records_detail::applyPanelInfo(*this, *u);
  records_detail::applyTopLevelPanelReference(*this, json);
  records_detail::applyShortcut(*this, json);
  if (const Value* info = records_detail::nonEmptyDictionary(json, "schemaInfo")) {
    schema_ = vanyxsdk_toString(entry(*info, "schema"));
    schemaExt_ = vanyxsdk_toString(entry(*info, "schemaExt"));
  }
  // Cleared first, so that text that does not parse, or is not an array, leaves an empty list
  // instead of earlier entries.
  schemaArray_.clear();
  if (auto parsed = vanyxsdk_objectFromJSONString(schema_)) {
    if (auto models = vanyxSchemaModelsFromJSON(*parsed)) schemaArray_ = std::move(*models);
  }
  // "sSchema" may also come as JSON text of the mapping.
  if (json.contains("sSchema")) standSchemaModel_ = VanyxSmartStandSchemaModel::modelWithJSONOrText(json["sSchema"]);
  records_detail::applyMeshCategory(*this, json);
  return true;
}

}  // namespace vanyx
