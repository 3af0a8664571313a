// VanyxSmartProductModel: one version of a product as the cloud defines it: the DP schema, the
// standard-schema mapping, the UI panel identifiers, shortcut DP lists and capability bit sets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/model.h"
#include "device_model/records/schema_model.h"
#include "device_model/records/stand_schema_model.h"

namespace vanyx {

// origin: a copy of the whole dictionary the record was built from (fields not listed here live only
// there); schema and schemaExt: JSON text (top level or inside "schemaInfo"); productId from "id";
// productVer "1.0.0" when the JSON has none; standSchemaModel from "sSchema"; pcc and vendorInfo from
// "meshCategory"; the DP lists from "shortcut"; displayMsgs keys are lower-case message keys.
#define VANYX_PRODUCT_MODEL_PROPERTIES(X)                                                          \
  X(Value, origin, setOrigin, Dictionary)                                                          \
  X(Value, panelConfig, setPanelConfig, Dictionary)                                                \
  X(std::string, schema, setSchema, Any)                                                           \
  X(std::string, schemaExt, setSchemaExt, Any)                                                     \
  X(VanyxSmartSchemaModelList, schemaArray, setSchemaArray, Any)                                   \
  X(uint64_t, capability, setCapability, Any)                                                      \
  X(uint64_t, attribute, setAttribute, Any)                                                        \
  X(std::string, productId, setProductId, Any)                                                     \
  X(std::string, productVer, setProductVer, Any)                                                   \
  X(std::string, category, setCategory, Any)                                                       \
  X(std::string, categoryCode, setCategoryCode, Any)                                               \
  X(bool, standard, setStandard, Any)                                                              \
  X(std::shared_ptr<const VanyxSmartStandSchemaModel>, standSchemaModel, setStandSchemaModel, Any) \
  X(std::string, pcc, setPcc, Any)                                                                 \
  X(std::string, vendorInfo, setVendorInfo, Any)                                                   \
  X(Value, quickOpDps, setQuickOpDps, Array)                                                       \
  X(Value, faultDps, setFaultDps, Array)                                                           \
  X(Value, displayDps, setDisplayDps, Array)                                                       \
  X(Value, displayMsgs, setDisplayMsgs, Dictionary)                                                \
  X(std::string, switchDp, setSwitchDp, Any)                                                       \
  X(Value, switchDps, setSwitchDps, Array)                                                         \
  X(std::string, uiPhase, setUiPhase, Any)                                                         \
  X(std::string, uiId, setUiId, Any)                                                               \
  X(std::string, uiVersion, setUiVersion, Any)                                                     \
  X(std::string, ui, setUi, Any)                                                                   \
  X(bool, rnFind, setRnFind, Any)                                                                  \
  X(std::string, uiType, setUiType, Any)                                                           \
  X(std::string, uiName, setUiName, Any)                                                           \
  X(std::string, uiBizClientId, setUiBizClientId, Any)                                             \
  X(int64_t, i18nTime, setI18nTime, Any)                                                           \
  X(bool, supportGroup, setSupportGroup, Any)                                                      \
  X(bool, supportSGroup, setSupportSGroup, Any)                                                    \
  X(uint64_t, bizAttribute, setBizAttribute, Any)                                                  \
  X(Value, configMetas, setConfigMetas, Dictionary)

class VanyxSmartProductModel : public VanyxModel<VanyxSmartProductModel> {
 public:
  VANYX_PRODUCT_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)

  // "<productId>_<productVer>", with "1.0.0" for an empty version: the product cache's key.
  std::string cacheKey() const;

  static const ModelSchema<VanyxSmartProductModel>& modelSchema();

 private:
  bool transformFromDictionary(const Value& json);
};

}  // namespace vanyx
