// VanyxSmartSceneActionFactory: the actions the app composes in the scene editor. Each operation answers
// a new action, or none when an input it needs is missing. Absent texts are empty texts here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/value.h"
#include "scene/model/scene_action_model.h"

namespace vanyx {

class VanyxSmartSceneCoreFeatureModel;

class VanyxSmartSceneActionFactory {
 public:
  using ActionPtr = std::shared_ptr<VanyxSmartSceneActionModel>;
  using FeaturePtr = std::shared_ptr<VanyxSmartSceneCoreFeatureModel>;

  // "ruleTrigger" of the scene; none when the id or the name is empty.
  static ActionPtr createTriggerSceneActionWithSceneId(const std::string& sceneId, const std::string& sceneName);
  // "ruleEnable" for type 0, "ruleDisable" for any other type; none when the id or the name is empty.
  static ActionPtr createSwitchAutoActionWithSceneId(const std::string& sceneId, const std::string& sceneName,
                                                     int64_t type);
  // "delay" with {"minutes": hours * 60 + minutes as decimal text, "seconds": the seconds text unchanged};
  // texts that hold no number count 0. None when minutes and seconds are both empty.
  static ActionPtr createDelayActionWithHours(const std::string& hours, const std::string& minutes,
                                              const std::string& seconds);
  // The user notices, named by the app's texts for "scene_push_message_phone", "scene_phone_notice" and
  // "scene_note_notice" (empty when the app has none).
  static ActionPtr createSendNotificationAction();
  static ActionPtr createCallAction();
  static ActionPtr createSmsAction();
  // "dpIssue" (group: "deviceGroupDpIssue"), or "toggle" when the command's first value is the text
  // "toggle"; the command and extra dictionaries as given. None for an empty id or a command that is not a
  // dictionary.
  static ActionPtr createDeviceDpActionWithDevId(const std::string& devId, const std::string& devName,
                                                 const Value& executerProperty, const Value& extraProperty);
  static ActionPtr createGroupDpActionWithGroupId(const std::string& groupId, const std::string& groupName,
                                                  const Value& executerProperty, const Value& extraProperty);
  // The action of a function feature: the action info of each DP, in DP order, merged into one command
  // and one extra dictionary (a later DP's key replaces an earlier one), with the last DP's executor. None
  // without a feature or DPs. The group form sends "dpIssue" as "deviceGroupDpIssue".
  static ActionPtr commonActionWithFeature(const FeaturePtr& feature, const std::string& entityId,
                                           const std::string& entityName);
  static ActionPtr deviceActionWithFeature(const FeaturePtr& feature, const std::string& devId,
                                           const std::string& deviceName);
  static ActionPtr groupActionWithFeature(const FeaturePtr& feature, const std::string& groupId,
                                          const std::string& groupName);
};

}  // namespace vanyx
