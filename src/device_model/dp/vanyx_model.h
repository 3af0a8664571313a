// VanyxSmartVanyxModel: one product version's capability model: services made of properties (one per DP),
// actions (with input and output parameters) and events (with output parameters), each value described by
// a type spec (VanyxSmartVanyxModelTypeSpec) that says which values are valid.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/model.h"
#include "foundation/value.h"
#include "device_model/records/schema_model.h"

namespace vanyx {

#define VANYX_VANYX_PROPERTY_PROPERTIES(X)           \
  X(int64_t, abilityId, setAbilityId, Any) /* DP id */ \
  X(std::string, code, setCode, Any)                 \
  X(std::string, accessMode, setAccessMode, Any)     \
  X(Value, typeSpec, setTypeSpec, Dictionary)        \
  X(Value, defaultValue, setDefaultValue, Any)

// inputParams / outputParams: arrays of {"code", "typeSpec"}.
#define VANYX_VANYX_ACTION_PROPERTIES(X)        \
  X(int64_t, abilityId, setAbilityId, Any)      \
  X(std::string, code, setCode, Any)            \
  X(Value, inputParams, setInputParams, Array)  \
  X(Value, outputParams, setOutputParams, Array)

#define VANYX_VANYX_EVENT_PROPERTIES(X)        \
  X(int64_t, abilityId, setAbilityId, Any)     \
  X(std::string, code, setCode, Any)           \
  X(Value, outputParams, setOutputParams, Array)

#define VANYX_DECLARE_VANYX_RECORD(Class, LIST)     \
  class Class : public VanyxModel<Class> {          \
   public:                                          \
    LIST(VANYX_DECLARE_PROPERTY)                    \
    static const ModelSchema<Class>& modelSchema(); \
  };

VANYX_DECLARE_VANYX_RECORD(VanyxSmartVanyxProperty, VANYX_VANYX_PROPERTY_PROPERTIES)
VANYX_DECLARE_VANYX_RECORD(VanyxSmartVanyxAction, VANYX_VANYX_ACTION_PROPERTIES)
VANYX_DECLARE_VANYX_RECORD(VanyxSmartVanyxEvent, VANYX_VANYX_EVENT_PROPERTIES)
#undef VANYX_DECLARE_VANYX_RECORD

using VanyxSmartVanyxPropertyList = std::vector<std::shared_ptr<const VanyxSmartVanyxProperty>>;
using VanyxSmartVanyxActionList = std::vector<std::shared_ptr<const VanyxSmartVanyxAction>>;
using VanyxSmartVanyxEventList = std::vector<std::shared_ptr<const VanyxSmartVanyxEvent>>;

#define VANYX_VANYX_SERVICE_PROPERTIES(X)                          \
  X(VanyxSmartVanyxPropertyList, properties, setProperties, Any)   \
  X(VanyxSmartVanyxActionList, actions, setActions, Any)           \
  X(VanyxSmartVanyxEventList, events, setEvents, Any)

class VanyxSmartVanyxServiceModel : public VanyxModel<VanyxSmartVanyxServiceModel> {
 public:
  VANYX_VANYX_SERVICE_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartVanyxServiceModel>& modelSchema();
};

#define VANYX_VANYX_MODEL_PROPERTIES(X)                                                          \
  X(std::string, modelId, setModelId, Any)                                                      \
  X(std::string, productId, setProductId, Any)                                                  \
  X(std::string, productVersion, setProductVersion, Any)                                        \
  X(std::vector<std::shared_ptr<const VanyxSmartVanyxServiceModel>>, services, setServices, Any) \
  X(Value, extensions, setExtensions, Dictionary)

class VanyxSmartVanyxModel : public VanyxModel<VanyxSmartVanyxModel> {
 public:
  VANYX_VANYX_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartVanyxModel>& modelSchema();

  // Property code to {"value", "time"} items, to {"dps": DP id to value, "dpsTime": DP id to time}. Every
  // property of every service with the code is written; a missing "value" or "time" leaves that entry out.
  Value dpsFromProperties(const Value& properties) const;
  // The properties, actions or events of all services joined, in service order.
  VanyxSmartVanyxPropertyList allProperties() const;
  VanyxSmartVanyxActionList allActions() const;
  VanyxSmartVanyxEventList allEvents() const;
};

// One value's type spec ("bool", "enum", "value", "bitmap", "string", "raw", "date", "array", "struct").
class VanyxSmartVanyxModelTypeSpec {
 public:
  // The spec described by a type spec dictionary (a value that is no dictionary gives an empty spec, which
  // accepts every value).
  explicit VanyxSmartVanyxModelTypeSpec(const Value& typeSpec);

  const std::string& type() const { return property_->type(); }
  // The valid (possibly converted: raw values to Base64 on publish, to hexadecimal on report) value, or
  // none when the value is invalid.
  std::optional<Value> validForValue(const Value& value, bool isPublish) const;
  // The spec of a field of a "struct" spec, or none.
  std::optional<VanyxSmartVanyxModelTypeSpec> elementTypeSpecForCode(const std::string& code) const;
  static bool isRawError(std::string_view text);

 private:
  std::shared_ptr<VanyxSmartSchemaPropertyModel> property_;
};

}  // namespace vanyx
