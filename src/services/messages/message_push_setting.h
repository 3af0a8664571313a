// VanyxSmartMessagePushSetting: reads and changes the user's notification settings that the cloud keeps: the
// push switch per message kind, device-alarm switches and repeat suppression per push channel, the alarm
// rules of a device, the notification package of a channel and the device list with rule counts.
//
// Stateless: every operation sends one call through a new request object; a call once sent cannot be
// cancelled through this object. Blocks run on the main queue, exactly one per call; either may be empty.
// "Truth of the result" below is the cloud's result read as a truth value (no result is false).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/value.h"
#include "services/messages/push_setting_models.h"

namespace vanyx {

class VanyxSmartMessagePushSetting {
 public:
  using AlarmServicesSuccess = std::function<void(const std::vector<VanyxSmartDeviceAlarmServiceInfoEntityPtr>&)>;
  // The record, or null when the cloud's result is not a dictionary.
  using PurchaseSuccess = std::function<void(const std::shared_ptr<VanyxSmartDeviceAlarmPurchaseEntity>&)>;
  using AlarmListSuccess = std::function<void(const std::shared_ptr<VanyxSmartDeviceAlarmListEntity>&)>;

  // Truth of the result.
  void getMessagePushSwitchStatusWithType(uint64_t type, VanyxSuccessBOOL success, VanyxFailureError failure);
  // Sends "close" as the negation of `open`; success receives the result as it comes.
  void setMessagePushSwitchStatusWithRequestModel(const VanyxSmartMessagePushSwitchRequestModel& request,
                                                  VanyxSuccessID success, VanyxFailureError failure);
  void getDeviceAlarmSwitchStatusWithPushChannel(uint64_t pushChannel, VanyxSuccessBOOL success,
                                                 VanyxFailureError failure);
  void setDeviceAlarmSwitchStatusWithRequestModel(const VanyxSmartDeviceAlarmSwitchRequestModel& request,
                                                  VanyxSuccessID success, VanyxFailureError failure);
  // The suppression time in minutes; 0 when the cloud holds none.
  void getDeviceAlarmThrottleTimeWithPushChannel(uint64_t pushChannel, std::function<void(int32_t)> success,
                                                 VanyxFailureError failure);
  // Truth of the result.
  void setDeviceAlarmThrottleTimeWithRequestModel(const VanyxSmartDeviceAlarmThrottleTimeRequestModel& request,
                                                  VanyxSuccessBOOL success, VanyxFailureError failure);
  void getDeviceAlarmServiceInfoWithRequestModel(const VanyxSmartDeviceAlarmServiceRequestModel& request,
                                                 AlarmServicesSuccess success, VanyxFailureError failure);
  // Sends the rules' ids, template ids and business types; truth of the result.
  void setDeviceAlarmServiceInfoWithRequestModel(const VanyxSmartDeviceAlarmServiceUpdateRequestModel& request,
                                                 VanyxSuccessBOOL success, VanyxFailureError failure);
  // The text-message channel asks the subscription API; every other channel the voice-call count API.
  void getDeviceAlarmPurchaseInfoWithPushChannel(uint64_t pushChannel, PurchaseSuccess success,
                                                 VanyxFailureError failure);
  void getDeviceAlarmListWithRequestModel(const VanyxSmartDeviceAlarmListRequestModel& request,
                                          AlarmListSuccess success, VanyxFailureError failure);

  // The "warnNoticeExpr" object of an alarm-rule update.
  static Value alarmRuleUpdateExpression(const VanyxSmartDeviceAlarmServiceUpdateRequestModel& request);
};

}  // namespace vanyx
