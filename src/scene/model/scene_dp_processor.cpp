/*
 * Finds the cached device, parses its schema extension text as JSON on each call and walks the
 * entries in order until one yields a display kind. The helper turns an input type text into a
 * kind, or into none so that the walk goes on. Each failure on the way ends in the normal kind, so
 * a caller cannot tell it from a plain DP.
 */
#include "scene/model/scene_dp_processor.h"

#include <optional>
#include <string_view>

#include "device_model/records/device_model.h"
#include "foundation/json.h"
#include "foundation/value_convert.h"
#include "scene/model/scene_target_lookup.h"

namespace vanyx {

namespace {

std::optional<uint64_t> displayTypeOfInputType(const Value& inputType) {
  if (!inputType.is_string()) return std::nullopt;
  const auto& text = inputType.get_ref<const std::string&>();
  if (text == "percent") return VSmartSceneDPDisplayTypePercent;
  if (text == "percent1") return VSmartSceneDPDisplayTypePercent1;
  if (text == "countdown") return VSmartSceneDPDisplayTypeCountdown;
  if (text == "countdown1") return VSmartSceneDPDisplayTypeCountdown1;
  return std::nullopt;
}

}  // namespace

uint64_t VSmartSceneDPProcessor::dpDisplayTypeWithDeviceID(const std::string& deviceId, int64_t dpId) {
  auto device = scene::deviceModelWithId(deviceId);
  if (!device) return VSmartSceneDPDisplayTypeNormal;
  std::string schemaExt = device->schemaExt();
  auto entries = vanyxsdk_objectFromJSONString(schemaExt);
  if (!entries || !entries->is_array()) return VSmartSceneDPDisplayTypeNormal;
  for (const auto& entry : *entries) {
    if (!entry.is_object()) continue;
    auto id = entry.find("id");
    if (id == entry.end() || vanyxsdk_toInt(*id) != dpId) continue;
    auto inputType = entry.find("inputType");
    if (inputType == entry.end()) continue;
    // A matching id does not end the walk: with two entries for DP 5, "value" then "percent", the
    // first gives none and the second returns 2.
    if (auto type = displayTypeOfInputType(*inputType)) return *type;
  }
  return VSmartSceneDPDisplayTypeNormal;
}

}  // namespace vanyx
