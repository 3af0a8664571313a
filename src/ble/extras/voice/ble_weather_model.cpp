#include "ble/extras/voice/ble_weather_model.h"

#include "foundation/model_mapper.h"

namespace vanyx {

namespace {

constexpr const char* kWeatherTempKey = "w.temp.0";
constexpr const char* kWeatherHighKey = "w.thigh.0";
constexpr const char* kWeatherLowKey = "w.tlow.0";
constexpr const char* kWeatherConditionKey = "w.conditionNum.0";

// The flat keys the mapper's key paths do not reach.
bool weatherReadFlatKeys(VanyxBLEWeatherModel& m, const Value& json) {
  auto flat = [&json](const char* key) -> const Value* {
    auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
  };
  int64_t number = 0;
  if (const Value* v = flat(kWeatherTempKey); v && model_mapper::read(*v, number)) m.setTemp(number);
  if (const Value* v = flat(kWeatherHighKey); v && model_mapper::read(*v, number)) m.setTempH(number);
  if (const Value* v = flat(kWeatherLowKey); v && model_mapper::read(*v, number)) m.setTempL(number);
  std::string text;
  if (const Value* v = flat(kWeatherConditionKey); v && !v->is_null() && model_mapper::read(*v, text)) {
    m.setCondition(text);
  }
  return true;
}

}  // namespace

const ModelSchema<VanyxBLEWeatherModel>& VanyxBLEWeatherModel::modelSchema() {
  using Self = VanyxBLEWeatherModel;
  static const auto schema = ModelSchema<Self>() VANYX_BLE_WEATHER_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("temp", {kWeatherTempKey})
                                 .keys("tempH", {kWeatherHighKey})
                                 .keys("tempL", {kWeatherLowKey})
                                 .keys("condition", {kWeatherConditionKey})
                                 .transform(weatherReadFlatKeys);
  return schema;
}
template class VanyxModel<VanyxBLEWeatherModel>;

Value VanyxBLEWeatherModel::modelToDictionary() const {
  Value out = Value::object();
  out[kWeatherTempKey] = temp();
  out[kWeatherHighKey] = tempH();
  out[kWeatherLowKey] = tempL();
  if (condition()) out[kWeatherConditionKey] = *condition();
  return out;
}

}  // namespace vanyx
