/*
 * Tells what kind of thing a scene condition watches and whether that thing can be used now. The
 * mapper fills the fields through the schema; the type tests then branch on entityType, and the
 * two device checks begin with isDevice, so a condition of another kind passes them without a
 * device lookup. The unit readers take their text from the free-form extraInfo dictionary.
 */
#include "scene/model/scene_condition_model.h"

#include <algorithm>

#include "foundation/model_mapper.h"
#include "foundation/value_convert.h"
#include "scene/model/scene_device_check.h"

namespace vanyx {

const ModelSchema<VanyxSmartSceneConditionModel>& VanyxSmartSceneConditionModel::modelSchema() {
  using Self = VanyxSmartSceneConditionModel;
  static const auto schema = ModelSchema<Self>() VANYX_SCENE_CONDITION_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("conditionId", {"id"})
                                 .keys("conditionExpressionType", {"condType"});
  return schema;
}

template class VanyxModel<VanyxSmartSceneConditionModel>;

const std::vector<int64_t>& VanyxSmartSceneConditionModel::supporedConditions() {
  // A function-local static: made once, safely, on first use from any thread.
  static const std::vector<int64_t> types = {
      kVanyxSceneEntityTypeDeviceDp, kVanyxSceneEntityTypeWeather, kVanyxSceneEntityTypeTimer,
      kVanyxSceneEntityTypePir, 9, kVanyxSceneEntityTypeGeofence, kVanyxSceneEntityTypeMemberBackHome, 12,
      kVanyxSceneEntityTypeDuration, kVanyxSceneEntityTypeSunsetrise, 28, 30, 31, kVanyxSceneEntityTypeManual,
  };
  return types;
}

// Support is wider than being a device: type 12 is found here although isDevice answers false for
// it. A type outside the list, such as 2, gives false.
bool VanyxSmartSceneConditionModel::isSupportedConditionTypeForAutoType(int64_t type) {
  const auto& types = supporedConditions();
  return std::find(types.begin(), types.end(), type) != types.end();
}

bool VanyxSmartSceneConditionModel::isDevice() const {
  switch (entityType()) {
    case kVanyxSceneEntityTypeDeviceDp:
    case kVanyxSceneEntityTypePir:
    case kVanyxSceneEntityTypeDuration:
    case 9:
    case kVanyxSceneEntityTypeMemberBackHome:
    case 30:
    case 28:
      return true;
    default:
      return false;
  }
}

bool VanyxSmartSceneConditionModel::isWeather() const {
  return entityType() == kVanyxSceneEntityTypeWeather || entityType() == kVanyxSceneEntityTypeSunsetrise;
}

// With product id "p1", a type 1 entry with an empty entityId is a placeholder; once entityId is
// filled the same entry is not. For a non-device type the product id alone decides.
bool VanyxSmartSceneConditionModel::isRecommend() const {
  return !(isDevice() && !entityId().empty()) && !productId().empty();
}

namespace {

// An absent key and a JSON null both give none, so callers need no separate null test.
std::optional<std::string> sceneConditionExtraText(const Value& extraInfo, const char* key) {
  auto it = extraInfo.find(key);
  if (it == extraInfo.end() || it->is_null()) return std::nullopt;
  return vanyxsdk_toString(*it);
}

}  // namespace

std::optional<std::string> VanyxSmartSceneConditionModel::temperatureUnit() const {
  if (!extraInfo().is_object()) return std::nullopt;
  auto unit = sceneConditionExtraText(extraInfo(), "tempUnit");
  // An empty "tempUnit" counts as missing. The fallback's text is returned as it is, so it can be
  // an empty string rather than none.
  if (unit && !unit->empty()) return unit;
  return sceneConditionExtraText(extraInfo(), "originTempUnit");
}

std::optional<std::string> VanyxSmartSceneConditionModel::windSpeedUnit() const {
  if (!extraInfo().is_object()) return std::nullopt;
  return sceneConditionExtraText(extraInfo(), "windSpeedUnit");
}

bool VanyxSmartSceneConditionModel::isValid() const {
  if (!isDevice()) return true;
  return scene::isDeviceEntryValid(entityId(), devDelMark());
}

// Reads the core cache rather than using the entry check of isValid. Being cached is not enough: a
// cached but offline device gives false, and the deleted mark overrides an online state.
bool VanyxSmartSceneConditionModel::checkWhetherDeviceIsNormal() const {
  if (!isDevice()) return true;
  auto state = scene::cachedDeviceState(entityId());
  return !devDelMark() && state.cached && state.online;
}

}  // namespace vanyx
