// VanyxSmartStandSchemaModel: a product's mapping between its own DP codes and the category's standard
// codes: status rules turn reported DPs into standard codes, function rules turn standard-code commands
// into the product's DPs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/model.h"

namespace vanyx {

// strategyValue: JSON text of the value mapping; strategyCode: the conversion strategy's name; dpCode: the
// product DP code the rule reads; standardType: "Integer", "Boolean" or another type name;
// relationDpIdMaps: role name (e.g. "work_mode") to DP id.
#define VANYX_STATUS_SCHEMA_MODEL_PROPERTIES(X)                    \
  X(std::string, strategyValue, setStrategyValue, Any)             \
  X(std::string, strategyCode, setStrategyCode, Any)               \
  X(std::string, dpCode, setDpCode, Any)                           \
  X(std::string, standardType, setStandardType, Any)               \
  X(std::string, valueRange, setValueRange, Any)                   \
  X(Value, relationDpIdMaps, setRelationDpIdMaps, Dictionary)

// standardCode: the standard code the rule serves (e.g. one beginning "colour_data" or "temp_value").
#define VANYX_FUNCTION_SCHEMA_MODEL_PROPERTIES(X)                  \
  X(std::string, strategyCode, setStrategyCode, Any)               \
  X(std::string, strategyValue, setStrategyValue, Any)             \
  X(std::string, standardCode, setStandardCode, Any)               \
  X(std::string, standardType, setStandardType, Any)               \
  X(std::string, valueRange, setValueRange, Any)                   \
  X(Value, relationDpIdMaps, setRelationDpIdMaps, Dictionary)

class VanyxSmartStatusSchemaModel : public VanyxModel<VanyxSmartStatusSchemaModel> {
 public:
  VANYX_STATUS_SCHEMA_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartStatusSchemaModel>& modelSchema();
};

class VanyxSmartFunctionSchemaModel : public VanyxModel<VanyxSmartFunctionSchemaModel> {
 public:
  VANYX_FUNCTION_SCHEMA_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartFunctionSchemaModel>& modelSchema();
};

using VanyxSmartStatusSchemaModelList = std::vector<std::shared_ptr<const VanyxSmartStatusSchemaModel>>;
using VanyxSmartFunctionSchemaModelList = std::vector<std::shared_ptr<const VanyxSmartFunctionSchemaModel>>;

#define VANYX_STAND_SCHEMA_MODEL_PROPERTIES(X)                                    \
  X(std::string, category, setCategory, Any)                                      \
  X(VanyxSmartStatusSchemaModelList, statusSchemaList, setStatusSchemaList, Any)  \
  X(VanyxSmartFunctionSchemaModelList, functionSchemaList, setFunctionSchemaList, Any)

class VanyxSmartStandSchemaModel : public VanyxModel<VanyxSmartStandSchemaModel> {
 public:
  VANYX_STAND_SCHEMA_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)

  // Computed on each read: true when either rule list is non-empty.
  bool isProductCompatibled() const { return !statusSchemaList_.empty() || !functionSchemaList_.empty(); }

  static const ModelSchema<VanyxSmartStandSchemaModel>& modelSchema();

  // The record built from a standard-schema value given as a dictionary or as JSON text of one; none
  // otherwise.
  static std::shared_ptr<VanyxSmartStandSchemaModel> modelWithJSONOrText(const Value& value);
};

}  // namespace vanyx
