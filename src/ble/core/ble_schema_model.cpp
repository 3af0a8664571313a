#include "ble/core/ble_schema_model.h"

#include <cstdlib>

#include "foundation/model_mapper.h"

namespace vanyx {
namespace {

// Reads `key` of `json` into `out` when present and convertible.
template <typename T>
void readBleSchemaField(const Value& json, const char* key, T& out) {
  if (!json.is_object()) return;
  const auto it = json.find(key);
  if (it != json.end()) model_mapper::read(*it, out);
}

void readBleSchemaNumber(const Value& json, const char* key, std::optional<int64_t>& out) {
  int64_t value = 0;
  if (!json.is_object()) return;
  const auto it = json.find(key);
  if (it != json.end() && !it->is_null() && model_mapper::read(*it, value)) out = value;
}

}  // namespace

VanyxBLESchemaPropertyModel VanyxBLESchemaPropertyModel::fromJson(const Value& json) {
  VanyxBLESchemaPropertyModel property;
  readBleSchemaField(json, "type", property.type);
  readBleSchemaField(json, "unit", property.unit);
  readBleSchemaNumber(json, "min", property.min);
  readBleSchemaNumber(json, "max", property.max);
  readBleSchemaNumber(json, "step", property.step);
  readBleSchemaNumber(json, "scale", property.scale);
  readBleSchemaNumber(json, "maxlen", property.maxlen);
  readBleSchemaField(json, "label", property.label);
  readBleSchemaField(json, "range", property.range);
  if (json.is_object() && json.contains("selectedValue")) property.selectedValue = json["selectedValue"];
  return property;
}

VanyxBLESchemaModel VanyxBLESchemaModel::fromJson(const Value& json) {
  VanyxBLESchemaModel model;
  readBleSchemaField(json, "id", model.dpId);
  readBleSchemaField(json, "code", model.code);
  readBleSchemaField(json, "name", model.name);
  readBleSchemaField(json, "mode", model.mode);
  readBleSchemaField(json, "type", model.type);
  readBleSchemaField(json, "iconname", model.iconname);
  if (json.is_object() && json.contains("property")) model.property = VanyxBLESchemaPropertyModel::fromJson(json["property"]);
  return model;
}

Value VanyxBLESchemaPropertyModel::toJson() const {
  Value json = Value::object();
  if (!type.empty()) json["type"] = type;
  if (!unit.empty()) json["unit"] = unit;
  if (min) json["min"] = *min;
  if (max) json["max"] = *max;
  if (step) json["step"] = *step;
  if (scale) json["scale"] = *scale;
  if (maxlen) json["maxlen"] = *maxlen;
  if (!label.empty()) json["label"] = label;
  if (!range.empty()) json["range"] = range;
  if (!selectedValue.is_null()) json["selectedValue"] = selectedValue;
  return json;
}

Value VanyxBLESchemaModel::toJson() const {
  Value json = Value::object();
  // The cloud writes the id as a number; a text that is not one stays text.
  char* end = nullptr;
  const long long number = dpId.empty() ? 0 : std::strtoll(dpId.c_str(), &end, 10);
  if (!dpId.empty() && end && *end == '\0') {
    json["id"] = number;
  } else {
    json["id"] = dpId;
  }
  json["code"] = code;
  json["name"] = name;
  json["mode"] = mode;
  json["type"] = type;
  json["iconname"] = iconname;
  json["property"] = property.toJson();
  return json;
}

}  // namespace vanyx
