/*
 * Maps the cloud's JSON to a scene record through a schema built from the property list, runs a
 * fix-up on the mapped record, and answers questions about it. The fix-up uses isDeviceTask and
 * containExceptionDevice, so changing either also changes the decoded device list or fault state.
 * The device queries compute their result from the current conditions and actions on each call,
 * and leave out pre-conditions and status conditions.
 */
#include "scene/model/scene_model.h"

#include <algorithm>

#include "foundation/model_mapper.h"
#include "foundation/text_util.h"

namespace vanyx {

namespace {

// The fix-up after the cloud's JSON has been mapped, in this order: the id ("recommendId" text wins), the
// owning scene's id stamped on actions, conditions and pre-conditions (status conditions keep theirs), the
// device list rebuilt from the device actions, and the fault state of a rule with an unusable device.
bool completeSceneDecoding(VanyxSmartSceneModel& scene, const Value& json) {
  // Must run before the loops below, because they copy the final id into the entries. With "id" as
  // "a" and "recommendId" as "b", the scene and its entries get "b"; a numeric "recommendId" does
  // not pass this test.
  if (auto it = json.find("recommendId"); it != json.end() && it->is_string()) {
    scene.setSceneId(it->get<std::string>());
  }
  std::vector<std::string> devList;
  for (const auto& action : scene.actions()) {
    // The list follows action order, and two actions on one device put its id in twice.
    if (VanyxSmartSceneModel::isDeviceTask(*action) && !action->entityId().empty()) {
      devList.push_back(action->entityId());
    }
    action->setScenarioId(scene.sceneId());
  }
  for (const auto& condition : scene.conditions()) condition->setScenarioId(scene.sceneId());
  for (const auto& preCondition : scene.preConditions()) preCondition->setScenarioId(scene.sceneId());
  scene.setDevList(std::move(devList));
  // A nonzero state from the cloud is kept; only 0 can become 2 here.
  if (scene.outOfWork() == 0 && scene.containExceptionDevice()) scene.setOutOfWork(kVanyxSceneOutOfWorkException);
  return true;
}

template <class List, class Pred>
bool anySceneEntry(const List& list, Pred pred) {
  // Stops at the first match and gives false for an empty list. Entries are dereferenced directly,
  // so the list must hold no null pointers.
  return std::any_of(list.begin(), list.end(), [&](const auto& entry) { return pred(*entry); });
}

}  // namespace

const ModelSchema<VanyxSmartSceneModel>& VanyxSmartSceneModel::modelSchema() {
  using Self = VanyxSmartSceneModel;
  static const auto schema = ModelSchema<Self>() VANYX_SCENE_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("sceneId", {"id", "recommendId"})
                                 .transform(completeSceneDecoding);
  return schema;
}

template class VanyxModel<VanyxSmartSceneModel>;

bool VanyxSmartSceneModel::isManual() const {
  if (ruleGenre() == kVanyxSceneRuleGenreTapToRun) return true;
  if (ruleGenre() == kVanyxSceneRuleGenreAutomation) return false;
  // Reached when ruleGenre is neither 1 nor 2, for instance 0, so the conditions decide.
  if (conditions().empty()) return true;
  return anySceneEntry(conditions(), [](const auto& c) { return c.entityType() == kVanyxSceneEntityTypeManual; });
}

std::set<std::string> VanyxSmartSceneModel::offlineDevices() const {
  std::set<std::string> ids;
  auto collect = [&ids](const auto& list) {
    for (const auto& entry : list) {
      // An entry marked deleted is left to deletedDevices. The kind of entry is not tested here,
      // and the set merges repeated ids.
      if (!entry->isValid() && !entry->devDelMark()) ids.insert(entry->entityId());
    }
  };
  collect(conditions());
  collect(actions());
  return ids;
}

std::set<std::string> VanyxSmartSceneModel::deletedDevices() const {
  std::set<std::string> ids;
  auto collect = [&ids](const auto& list) {
    for (const auto& entry : list) {
      if (entry->devDelMark() && entry->isDevice()) ids.insert(entry->entityId());
    }
  };
  collect(conditions());
  collect(actions());
  return ids;
}

int64_t VanyxSmartSceneModel::effectiveActionCount() const {
  return std::count_if(actions().begin(), actions().end(), [](const auto& a) { return !a->devDelMark(); });
}

bool VanyxSmartSceneModel::containsUnpurchasedDevice() const {
  auto recommend = [](const auto& entry) { return entry.isRecommend(); };
  return anySceneEntry(conditions(), recommend) || anySceneEntry(actions(), recommend);
}

bool VanyxSmartSceneModel::isDeviceTask(const VanyxSmartSceneActionModel& action) {
  const auto& e = action.actionExecutor();
  return e == ACTION_EXECUTOR_DP_ISSUE || e == ACTION_EXECUTOR_TOGGLE || e == ACTION_EXECUTOR_STEP ||
         e == ACTION_EXECUTOR_IR_ISSUE || e == ACTION_EXECUTOR_IR_ISSUE_VII;
}

bool VanyxSmartSceneModel::containExceptionDevice() const {
  // Unlike offlineDevices, this counts an invalid entry even when it is marked deleted.
  auto invalid = [](const auto& entry) { return !entry.isValid(); };
  return anySceneEntry(conditions(), invalid) || anySceneEntry(actions(), invalid);
}

int64_t VanyxSmartSceneModel::bizType() const {
  if (recommendSource().empty()) return 0;
  const auto& mapping = bizTypeToSourceMapping();
  // The map's keys have to be lower case for this lookup: "Energy" becomes "energy" and gives 2.
  auto it = mapping.find(vanyxsdk_asciiLower(recommendSource()));
  return it == mapping.end() ? 0 : it->second;
}

const std::map<std::string, int64_t>& VanyxSmartSceneModel::bizTypeToSourceMapping() {
  static const std::map<std::string, int64_t> mapping = {{"linkage", 1}, {"energy", 2}, {"warning", 3}};
  return mapping;
}

}  // namespace vanyx
