/*
 * Turns each push-setting operation into one cloud call: the request's fields become a JSON
 * object, send() posts it, and a small closure converts the raw answer before the app's success
 * block sees it. The failure block is handed through unchanged. An answer of an unexpected shape
 * is not turned into a failure: the throttle time falls back to 0 and the alarm rules to an empty
 * list, and success still runs. Reads and writes of the same setting have to agree on their JSON
 * keys, since nothing else ties them together.
 */
#include "services/messages/message_push_setting.h"

#include "cloud_api/smart_request.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

// send() passes this version itself, so every call here shares it; an API that needs another
// version needs a further parameter on send().
constexpr std::string_view kVersion = "1.0";
// These two APIs serve both message kinds and push channels. Either number goes out under "type",
// so the number alone tells the cloud which switch is meant.
constexpr std::string_view kSwitchStatusApi = "vanyx.m.msg.notice.switch.status";
constexpr std::string_view kSwitchSettingApi = "vanyx.m.msg.notice.switch.setting";

// One call through a fresh request object; dropping the object does not cancel the call.
void send(std::string_view apiName, Value postData, VanyxSuccessID success, VanyxFailureError failure) {
  // The temporary ends with this statement, before an answer can be relied on to have come, so a
  // callback must own what it uses. That is why the closures below capture their success block by
  // move and hold no references.
  VanyxSmartRequest().requestWithApiName(apiName, postData, kVersion, std::move(success), std::move(failure));
}

// Fits a truth-value block to the raw-result block that send() takes. The wrapper is non-empty
// even when the app's block is empty, so the emptiness test has to sit inside it.
VanyxSuccessID truthOfResult(VanyxSuccessBOOL success) {
  return [success = std::move(success)](const Value& result) {
    if (success) success(vanyxsdk_toBool(result));
  };
}

// The alarm-rule and device-list calls send the home id as decimal text under "gid", 42 as "42",
// while type numbers, page numbers and minutes stay JSON numbers.
std::string homeIdText(int64_t homeId) { return std::to_string(homeId); }

}  // namespace

void VanyxSmartMessagePushSetting::getMessagePushSwitchStatusWithType(uint64_t type, VanyxSuccessBOOL success,
                                                                      VanyxFailureError failure) {
  send(kSwitchStatusApi, Value{{"type", type}}, truthOfResult(std::move(success)), std::move(failure));
}

void VanyxSmartMessagePushSetting::setMessagePushSwitchStatusWithRequestModel(
    const VanyxSmartMessagePushSwitchRequestModel& request, VanyxSuccessID success, VanyxFailureError failure) {
  // Turning the switch on (open = true) posts "close": false. Only the write side flips the value;
  // the status call hands on the cloud's truth value without negating it.
  send(kSwitchSettingApi, Value{{"type", request.type}, {"close", !request.open}}, std::move(success),
       std::move(failure));
}

void VanyxSmartMessagePushSetting::getDeviceAlarmSwitchStatusWithPushChannel(uint64_t pushChannel,
                                                                             VanyxSuccessBOOL success,
                                                                             VanyxFailureError failure) {
  send(kSwitchStatusApi, Value{{"type", pushChannel}}, truthOfResult(std::move(success)), std::move(failure));
}

void VanyxSmartMessagePushSetting::setDeviceAlarmSwitchStatusWithRequestModel(
    const VanyxSmartDeviceAlarmSwitchRequestModel& request, VanyxSuccessID success, VanyxFailureError failure) {
  send(kSwitchSettingApi, Value{{"type", request.pushChannel}, {"close", !request.open}}, std::move(success),
       std::move(failure));
}

void VanyxSmartMessagePushSetting::getDeviceAlarmThrottleTimeWithPushChannel(uint64_t pushChannel,
                                                                             std::function<void(int32_t)> success,
                                                                             VanyxFailureError failure) {
  // The channel goes out here as its number under "type"; the alarm-rule and device-list calls
  // send its name under "serverType" instead.
  send("vanyx.m.device.alarm.no.repeat.remind.duration.list", Value{{"type", pushChannel}},
       [success = std::move(success)](const Value& result) {
         if (!success) return;
         // Stays 0 when the result is not an object or lacks the member;
         // {"noRepeatRemindDuration": 30} gives 30.
         int64_t minutes = 0;
         if (result.is_object()) {
           if (auto it = result.find("noRepeatRemindDuration"); it != result.end()) minutes = vanyxsdk_toInt(*it);
         }
         success(static_cast<int32_t>(minutes));
       },
       std::move(failure));
}

void VanyxSmartMessagePushSetting::setDeviceAlarmThrottleTimeWithRequestModel(
    const VanyxSmartDeviceAlarmThrottleTimeRequestModel& request, VanyxSuccessBOOL success, VanyxFailureError failure) {
  // The key "noRepeatRemindDuration" is the one the read above looks up, so the two must change
  // together.
  send("vanyx.m.device.alarm.no.repeat.remind.duration.setting",
       Value{{"type", request.pushChannel}, {"noRepeatRemindDuration", request.minute}},
       truthOfResult(std::move(success)), std::move(failure));
}

void VanyxSmartMessagePushSetting::getDeviceAlarmServiceInfoWithRequestModel(
    const VanyxSmartDeviceAlarmServiceRequestModel& request, AlarmServicesSuccess success, VanyxFailureError failure) {
  send("m.scene.user.warn.device.info",
       Value{{"serverType", vanyxPushChannelName(request.pushChannel)},
             {"deviceId", request.deviceId},
             {"gid", homeIdText(request.homeId)}},
       [success = std::move(success)](const Value& result) {
         if (!success) return;
         std::vector<VanyxSmartDeviceAlarmServiceInfoEntityPtr> rules;
         // Any other shape leaves the list empty and success still runs, so the app cannot tell it
         // from an empty array.
         if (result.is_array()) {
           for (const auto& entry : result) {
             // An entry that yields no record is dropped, so positions in the list handed on may
             // differ from those in the cloud's array.
             if (auto rule = VanyxSmartDeviceAlarmServiceInfoEntity::modelWithJSON(entry)) rules.push_back(rule);
           }
         }
         success(rules);
       },
       std::move(failure));
}

Value VanyxSmartMessagePushSetting::alarmRuleUpdateExpression(
    const VanyxSmartDeviceAlarmServiceUpdateRequestModel& request) {
  // Starts as an array so that an update without rules sends "noticeRuleList": [] and not null.
  Value rules = Value::array();
  for (const auto& service : request.alarmServices) {
    // Null pointers are skipped: three services with one null among them give two rules.
    if (!service) continue;
    rules.push_back(
        Value{{"ruleId", service->configId()}, {"templateId", service->templateId()}, {"bizType", service->bizType()}});
  }
  return Value{{"gid", homeIdText(request.homeId)},
               {"serverType", vanyxPushChannelName(request.pushChannel)},
               {"deviceId", request.deviceId},
               {"noticeRuleList", std::move(rules)}};
}

void VanyxSmartMessagePushSetting::setDeviceAlarmServiceInfoWithRequestModel(
    const VanyxSmartDeviceAlarmServiceUpdateRequestModel& request, VanyxSuccessBOOL success,
    VanyxFailureError failure) {
  send("m.scene.user.warn.device.info.update", Value{{"warnNoticeExpr", alarmRuleUpdateExpression(request)}},
       truthOfResult(std::move(success)), std::move(failure));
}

void VanyxSmartMessagePushSetting::getDeviceAlarmPurchaseInfoWithPushChannel(uint64_t pushChannel,
                                                                             PurchaseSuccess success,
                                                                             VanyxFailureError failure) {
  // Evaluated once because it picks both the API and its post data, which must match. The
  // voice-call count takes no parameters, hence the null value.
  const bool textMessage = pushChannel == kVanyxPushChannelTextMessage;
  send(textMessage ? "vanyx.m.notification.subscribe.info" : "vanyx.m.mobile.voice.times.count",
       textMessage ? Value{{"notificationType", vanyxPushChannelName(kVanyxPushChannelTextMessage)}} : Value(),
       [success = std::move(success)](const Value& result) {
         if (success) success(VanyxSmartDeviceAlarmPurchaseEntity::modelWithJSON(result));
       },
       std::move(failure));
}

void VanyxSmartMessagePushSetting::getDeviceAlarmListWithRequestModel(const VanyxSmartDeviceAlarmListRequestModel& request,
                                                                      AlarmListSuccess success,
                                                                      VanyxFailureError failure) {
  // Page number and size go out as given, with no clamping or default applied here.
  send("m.scene.user.warn.device.list",
       Value{{"serverType", vanyxPushChannelName(request.pushChannel)},
             {"pageNo", request.pageNumber},
             {"pageSize", request.pageSize},
             {"gid", homeIdText(request.homeId)}},
       [success = std::move(success)](const Value& result) {
         // The record pointer is passed on untested, so the block has to be ready for null.
         if (success) success(VanyxSmartDeviceAlarmListEntity::modelWithJSON(result));
       },
       std::move(failure));
}

}  // namespace vanyx
