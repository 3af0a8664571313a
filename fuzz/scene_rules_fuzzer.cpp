// Feeds arbitrary text to the scene rule records: as JSON decoded into one scene record and into a list
// of them (as the cloud's scene list answers), every derived query computed, the rule's JSON built, and
// the archive restored and compared with the record it came from. Any crash, sanitizer report or archive
// mismatch is a finding. Seeds: fuzz/corpus/scene_rules/.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/json.h"
#include "foundation/value.h"
#include "scene/model/scene_model.h"
#include "scene/model/scene_rule_json.h"

using namespace vanyx;

namespace {

void exerciseSceneRule(const VanyxSmartSceneModel& scene) {
  (void)scene.isManual();
  (void)scene.isRecommend();
  (void)scene.isCollection();
  (void)scene.offlineDevices();
  (void)scene.deletedDevices();
  (void)scene.effectiveActionCount();
  (void)scene.containsUnpurchasedDevice();
  (void)scene.containExceptionDevice();
  (void)scene.bizType();
  for (const auto& condition : scene.conditions()) {
    (void)condition->temperatureUnit();
    (void)condition->windSpeedUnit();
    (void)condition->checkWhetherDeviceIsNormal();
    (void)condition->isSupportedConditionType();
  }
  for (const auto& action : scene.actions()) (void)action->checkWhetherDeviceIsNormal();
  Value rule = scene::ruleExprFromSceneModel(scene);
  (void)rule.dump();

  Value archive = scene.toJson();
  auto restored = VanyxSmartSceneModel::fromJson(archive);
  if (!restored || restored->toJson() != archive) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Value json = vanyxsdk_objectFromJSONData(std::span<const uint8_t>(data, size)).value_or(Value(Value::value_t::discarded));
  if (json.is_discarded()) return 0;
  if (auto scene = VanyxSmartSceneModel::modelWithJSON(json)) exerciseSceneRule(*scene);
  if (json.is_array()) {
    for (const auto& element : json) {
      if (auto scene = VanyxSmartSceneModel::modelWithJSON(element)) exerciseSceneRule(*scene);
    }
  }
  return 0;
}
