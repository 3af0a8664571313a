// VanyxSmartSchemaModel: one DP definition of a product's schema (id, code, access mode, type), with
// VanyxSmartSchemaPropertyModel, the DP's value type and its limits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/model.h"

namespace vanyx {

// type: "bool", "value", "enum", "string", "bitmap" (capability-model type specs also "raw", "date", "array",
// "struct"). A "value" DP lies in [min, max] with `scale` decimal places; maxlen is a "string"'s largest
// length or a "bitmap"'s bit count; label holds bitmap bit labels, range enum members (texts only);
// properties ("struct": field code to its "typeSpec"), maxSize and elementTypeSpec ("array") serve type specs.
#define VANYX_SCHEMA_PROPERTY_MODEL_PROPERTIES(X)                       \
  X(std::string, type, setType, Any)                                    \
  X(std::string, unit, setUnit, Any)                                    \
  X(double, min, setMin, Any)                                           \
  X(double, max, setMax, Any)                                           \
  X(double, step, setStep, Any)                                         \
  X(int64_t, scale, setScale, Any)                                      \
  X(int64_t, maxlen, setMaxlen, Any)                                    \
  X(std::vector<std::string>, label, setLabel, Any)                     \
  X(std::vector<std::string>, range, setRange, Any)                     \
  X(int64_t, selectedValue, setSelectedValue, Any)                      \
  X(Value, properties, setProperties, Dictionary)                       \
  X(int64_t, maxSize, setMaxSize, Any)                                  \
  X(Value, elementTypeSpec, setElementTypeSpec, Dictionary)

class VanyxSmartSchemaPropertyModel : public VanyxModel<VanyxSmartSchemaPropertyModel> {
 public:
  VANYX_SCHEMA_PROPERTY_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)

  static const ModelSchema<VanyxSmartSchemaPropertyModel>& modelSchema();
};

// dpId: the DP id in decimal (JSON "id", else "dpId"); mode "rw", "ro" or "wr"; type "obj" (typed by
// `property`) or "raw" (bytes); extContent: extension content as JSON text.
#define VANYX_SCHEMA_MODEL_PROPERTIES(X)                                              \
  X(std::string, dpId, setDpId, Any)                                                  \
  X(std::string, code, setCode, Any)                                                  \
  X(std::string, name, setName, Any)                                                  \
  X(std::string, mode, setMode, Any)                                                  \
  X(std::string, type, setType, Any)                                                  \
  X(std::string, iconname, setIconname, Any)                                          \
  X(std::shared_ptr<const VanyxSmartSchemaPropertyModel>, property, setProperty, Any) \
  X(std::string, extContent, setExtContent, Any)

class VanyxSmartSchemaModel : public VanyxModel<VanyxSmartSchemaModel> {
 public:
  VANYX_SCHEMA_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)

  static const ModelSchema<VanyxSmartSchemaModel>& modelSchema();
};

using VanyxSmartSchemaModelList = std::vector<std::shared_ptr<const VanyxSmartSchemaModel>>;

// The schema records of a JSON array of schema entries; none (nullopt) when `value` is not an array.
// Elements that are not dictionaries are skipped.
std::optional<VanyxSmartSchemaModelList> vanyxSchemaModelsFromJSON(const Value& value);

}  // namespace vanyx
