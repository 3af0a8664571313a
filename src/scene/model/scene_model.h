// VanyxSmartSceneModel: a scene or automation (one kind of cloud linkage rule) inside the SDK: its identity
// and display data, pre-conditions, conditions, status conditions and actions, the flags the scene lists,
// the recommendation lists and local execution read, and the recommendation fields. Filled from the
// cloud's JSON (with the decoding fix-up below), archived into the scene caches with toJson/fromJson
// (restored as stored, no fix-up), and turned back into the rule's JSON by scene_rule_json.h.
//
// Copies share the element records (the vectors hold shared_ptr). Equality is identity; the hash covers
// every field.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/model.h"
#include "foundation/value.h"
#include "scene/model/scene_action_model.h"
#include "scene/model/scene_condition_model.h"
#include "scene/model/scene_pre_condition_model.h"

namespace vanyx {

using VanyxScenePreConditionList = std::vector<std::shared_ptr<VanyxSmartScenePreConditionModel>>;
using VanyxSceneConditionList = std::vector<std::shared_ptr<VanyxSmartSceneConditionModel>>;
using VanyxSceneActionList = std::vector<std::shared_ptr<VanyxSmartSceneActionModel>>;

// ruleGenre: what the cloud says the rule is (0: not stated).
inline constexpr uint64_t kVanyxSceneRuleGenreTapToRun = 1;
inline constexpr uint64_t kVanyxSceneRuleGenreAutomation = 2;
// outOfWork: set at decoding when an entry's device is unusable.
inline constexpr uint64_t kVanyxSceneOutOfWorkException = 2;

// Stored properties in declaration order, the recommendation fields last. JSON keys are the names, except
// sceneId ("id", then "recommendId"; see the .cpp). roomIds and categorys keep the JSON arrays as they are.
#define VANYX_SCENE_MODEL_PROPERTIES(X)                                    \
  X(std::string, sceneId, setSceneId, Any)                                 \
  X(std::string, code, setCode, Any)                                       \
  X(std::string, name, setName, Any)                                       \
  X(bool, enabled, setEnabled, Any)                                        \
  X(bool, stickyOnTop, setStickyOnTop, Any)                                \
  X(VanyxScenePreConditionList, preConditions, setPreConditions, Any)      \
  X(VanyxSceneConditionList, conditions, setConditions, Any)               \
  X(VanyxSceneActionList, actions, setActions, Any)                        \
  X(VanyxSceneConditionList, statusConditions, setStatusConditions, Any)   \
  X(std::vector<std::string>, devList, setDevList, Any)                    \
  X(std::string, coverIcon, setCoverIcon, Any)                             \
  X(std::string, displayColor, setDisplayColor, Any)                       \
  X(std::string, background, setBackground, Any)                           \
  X(uint64_t, matchType, setMatchType, Any)                                \
  X(uint64_t, subMatchType, setSubMatchType, Any)                          \
  X(bool, boundForPanel, setBoundForPanel, Any)                            \
  X(bool, boundForWiFiPanel, setBoundForWiFiPanel, Any)                    \
  X(bool, localLinkage, setLocalLinkage, Any)                              \
  X(bool, newLocalScene, setNewLocalScene, Any)                            \
  X(int64_t, panelType, setPanelType, Any)                                 \
  X(uint64_t, recommendType, setRecommendType, Any)                        \
  X(uint64_t, collectionType, setCollectionType, Any)                      \
  X(std::string, recomDescription, setRecomDescription, Any)               \
  X(double, recomCoefficient, setRecomCoefficient, Any)                    \
  X(int64_t, disableTime, setDisableTime, Any)                             \
  X(uint64_t, outOfWork, setOutOfWork, Any)                                \
  X(bool, notShowInTabList, setNotShowInTabList, Any)                      \
  X(int64_t, linkageType, setLinkageType, Any)                             \
  X(Value, roomIds, setRoomIds, Array)                                     \
  X(Value, categorys, setCategorys, Array)                                 \
  X(std::string, gwId, setGwId, Any)                                       \
  X(bool, cached, setCached, Any)                                          \
  X(std::string, arrowIconUrl, setArrowIconUrl, Any)                       \
  X(std::string, hotCount, setHotCount, Any)                               \
  X(uint64_t, ruleGenre, setRuleGenre, Any)                                \
  X(std::string, subTitle, setSubTitle, Any)                               \
  X(std::string, editIcon, setEditIcon, Any)                               \
  X(std::string, displayIcon, setDisplayIcon, Any)                         \
  X(std::string, recommendSource, setRecommendSource, Any)                 \
  X(std::string, jumpUrl, setJumpUrl, Any)                                 \
  X(std::string, jumpType, setJumpType, Any)                               \
  X(std::string, iconUrl, setIconUrl, Any)                                 \
  X(std::string, iconTitle, setIconTitle, Any)

class VanyxSmartSceneModel : public VanyxModel<VanyxSmartSceneModel> {
 public:
  VANYX_SCENE_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)

 public:
  static const ModelSchema<VanyxSmartSceneModel>& modelSchema();

  // A new record with the same field values; the element records are shared, not duplicated.
  std::shared_ptr<VanyxSmartSceneModel> copy() const { return std::make_shared<VanyxSmartSceneModel>(*this); }
  bool isEqual(const VanyxSmartSceneModel& other) const { return this == &other; }

  // Tap-to-run: ruleGenre 1; an automation: ruleGenre 2; otherwise tap-to-run without conditions or when
  // a condition is the tap-to-run condition (type 99).
  bool isManual() const;
  bool isRecommend() const { return recommendType() != 0; }
  bool isCollection() const { return collectionType() != 0; }
  // Entity ids of the conditions and actions that are not valid and not marked deleted.
  std::set<std::string> offlineDevices() const;
  // Entity ids of the device conditions and device actions marked deleted.
  std::set<std::string> deletedDevices() const;
  // The actions not marked deleted.
  int64_t effectiveActionCount() const;
  // A condition or an action is a placeholder for a device the user does not own yet.
  bool containsUnpurchasedDevice() const;
  // The action addresses a device: "dpIssue", "toggle", "dpStep", "irIssue" or "irIssueVii".
  static bool isDeviceTask(const VanyxSmartSceneActionModel& action);
  // A condition or an action is not valid.
  bool containExceptionDevice() const;

  // The number of the lower-cased recommendSource in bizTypeToSourceMapping; 0 when absent or unknown.
  int64_t bizType() const;
  // "linkage" 1, "energy" 2, "warning" 3.
  static const std::map<std::string, int64_t>& bizTypeToSourceMapping();
};

}  // namespace vanyx
