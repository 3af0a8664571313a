// The executor strings of scene actions: what an action does when its rule runs. The action record, its
// factory and the action info builders compare against these texts.
#pragma once

#include <string_view>

namespace vanyx {

inline constexpr std::string_view ACTION_EXECUTOR_APP_PUSH = "appPushTrigger";
inline constexpr std::string_view ACTION_EXECUTOR_APP_CALL = "mobileVoiceSend";
inline constexpr std::string_view ACTION_EXECUTOR_SMS_SEND = "smsSend";
inline constexpr std::string_view ACTION_EXECUTOR_DP_ISSUE = "dpIssue";
inline constexpr std::string_view ACTION_EXECUTOR_GROUP_DP_ISSUE = "deviceGroupDpIssue";
inline constexpr std::string_view ACTION_EXECUTOR_IR_ISSUE = "irIssue";
inline constexpr std::string_view ACTION_EXECUTOR_IR_ISSUE_VII = "irIssueVii";
inline constexpr std::string_view ACTION_EXECUTOR_RULE_ENABLE = "ruleEnable";
inline constexpr std::string_view ACTION_EXECUTOR_RULE_DISABLE = "ruleDisable";
inline constexpr std::string_view ACTION_EXECUTOR_RULE_TRIGGER = "ruleTrigger";
inline constexpr std::string_view ACTION_EXECUTOR_DELAY = "delay";
inline constexpr std::string_view ACTION_EXECUTOR_TOGGLE = "toggle";
inline constexpr std::string_view ACTION_EXECUTOR_STEP = "dpStep";
inline constexpr std::string_view ACTION_EXECUTOR_LIGHT = "ruleLightTrigger";
inline constexpr std::string_view ACTION_EXECUTOR_ARMEDSTATE = "armedState";
inline constexpr std::string_view ACTION_EXECUTOR_BATCH_CONTROL_DEVICE = "batchControl";
inline constexpr std::string_view ACTION_EXECUTOR_AI = "aiAction";
inline constexpr std::string_view ACTION_EXECUTOR_ENERGY = "energyDpIssue";

}  // namespace vanyx
