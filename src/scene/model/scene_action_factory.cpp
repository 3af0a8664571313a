#include "scene/model/scene_action_factory.h"

#include "foundation/localization.h"
#include "foundation/value_convert.h"
#include "scene/model/scene_action_info_factory.h"
#include "scene/model/scene_core_feature_model.h"
#include "scene/model/scene_number.h"

namespace vanyx {

namespace {

using SceneActionPtr = VanyxSmartSceneActionFactory::ActionPtr;

SceneActionPtr newSceneAction(std::string_view executor, std::string entityId, std::string entityName) {
  auto action = std::make_shared<VanyxSmartSceneActionModel>();
  action->setActionExecutor(std::string(executor));
  action->setEntityId(std::move(entityId));
  action->setEntityName(std::move(entityName));
  return action;
}

SceneActionPtr sceneNoticeAction(std::string_view executor, std::string_view nameKey) {
  return newSceneAction(executor, {}, vanyxsdk_localizedStringOrEmptyForKey(nameKey));
}

// A DP command to a device or group: `executor`, or "toggle" when the command's first value is "toggle".
SceneActionPtr sceneDpCommandAction(std::string_view executor, const std::string& entityId, const std::string& entityName,
                               const Value& command, const Value& extraProperty) {
  if (entityId.empty() || !command.is_object()) return nullptr;
  if (!command.empty() && *command.begin() == ACTION_EXECUTOR_TOGGLE) executor = ACTION_EXECUTOR_TOGGLE;
  auto action = newSceneAction(executor, entityId, entityName);
  action->setExecutorProperty(command);
  action->setExtraProperty(extraProperty);
  return action;
}

}  // namespace

SceneActionPtr VanyxSmartSceneActionFactory::createTriggerSceneActionWithSceneId(const std::string& sceneId,
                                                                            const std::string& sceneName) {
  if (sceneId.empty() || sceneName.empty()) return nullptr;
  return newSceneAction(ACTION_EXECUTOR_RULE_TRIGGER, sceneId, sceneName);
}

SceneActionPtr VanyxSmartSceneActionFactory::createSwitchAutoActionWithSceneId(const std::string& sceneId,
                                                                          const std::string& sceneName, int64_t type) {
  if (sceneId.empty() || sceneName.empty()) return nullptr;
  return newSceneAction(type == 0 ? ACTION_EXECUTOR_RULE_ENABLE : ACTION_EXECUTOR_RULE_DISABLE, sceneId, sceneName);
}

SceneActionPtr VanyxSmartSceneActionFactory::createDelayActionWithHours(const std::string& hours, const std::string& minutes,
                                                                   const std::string& seconds) {
  if (minutes.empty() && seconds.empty()) return nullptr;
  int64_t total = scene::saturatingAdd(scene::saturatingMul(vanyxsdk_toInt(Value(hours)), 60),
                                       vanyxsdk_toInt(Value(minutes)));
  auto action = newSceneAction(ACTION_EXECUTOR_DELAY, std::string(ACTION_EXECUTOR_DELAY), {});
  action->setExecutorProperty(Value{{"minutes", std::to_string(total)}, {"seconds", seconds}});
  return action;
}

SceneActionPtr VanyxSmartSceneActionFactory::createSendNotificationAction() {
  return sceneNoticeAction(ACTION_EXECUTOR_APP_PUSH, "scene_push_message_phone");
}

SceneActionPtr VanyxSmartSceneActionFactory::createCallAction() {
  return sceneNoticeAction(ACTION_EXECUTOR_APP_CALL, "scene_phone_notice");
}

SceneActionPtr VanyxSmartSceneActionFactory::createSmsAction() {
  return sceneNoticeAction(ACTION_EXECUTOR_SMS_SEND, "scene_note_notice");
}

SceneActionPtr VanyxSmartSceneActionFactory::createDeviceDpActionWithDevId(const std::string& devId,
                                                                      const std::string& devName,
                                                                      const Value& executerProperty,
                                                                      const Value& extraProperty) {
  return sceneDpCommandAction(ACTION_EXECUTOR_DP_ISSUE, devId, devName, executerProperty, extraProperty);
}

SceneActionPtr VanyxSmartSceneActionFactory::createGroupDpActionWithGroupId(const std::string& groupId,
                                                                       const std::string& groupName,
                                                                       const Value& executerProperty,
                                                                       const Value& extraProperty) {
  return sceneDpCommandAction(ACTION_EXECUTOR_GROUP_DP_ISSUE, groupId, groupName, executerProperty, extraProperty);
}

SceneActionPtr VanyxSmartSceneActionFactory::commonActionWithFeature(const FeaturePtr& feature, const std::string& entityId,
                                                                const std::string& entityName) {
  if (!feature || feature->dataPoints().empty()) return nullptr;
  Value command = Value::object();
  Value extra = Value::object();
  std::string executor;
  for (const auto& dp : feature->dataPoints()) {
    // A DP without a choice the builders understand adds nothing to the action.
    auto info = VSmartSceneActionInfoFactory::actionInfoWithFeature(feature, dp);
    if (!info) continue;
    if (Value part = info->executorProperty(); part.is_object()) command.update(part);
    if (Value part = info->extraProperty(); part.is_object()) extra.update(part);
    executor = info->actionExecutor();
  }
  auto action = newSceneAction(executor, entityId, entityName);
  action->setExecutorProperty(std::move(command));
  action->setExtraProperty(std::move(extra));
  return action;
}

SceneActionPtr VanyxSmartSceneActionFactory::deviceActionWithFeature(const FeaturePtr& feature, const std::string& devId,
                                                                const std::string& deviceName) {
  return commonActionWithFeature(feature, devId, deviceName);
}

SceneActionPtr VanyxSmartSceneActionFactory::groupActionWithFeature(const FeaturePtr& feature, const std::string& groupId,
                                                               const std::string& groupName) {
  auto action = commonActionWithFeature(feature, groupId, groupName);
  if (action && action->actionExecutor() == ACTION_EXECUTOR_DP_ISSUE) {
    action->setActionExecutor(std::string(ACTION_EXECUTOR_GROUP_DP_ISSUE));
  }
  return action;
}

}  // namespace vanyx
