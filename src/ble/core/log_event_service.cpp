#include "ble/core/log_event_service.h"

#include <fmt/format.h>

#include "device/device_event_util.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_log_utils.h"

namespace vanyx {

namespace {

int64_t logEventMillis(double seconds) { return std::stoll(fmt::format("{:.0f}", seconds * 1000.0)); }

void logEventLine(const std::string& uuid, const std::string& message) {
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "-> {} -> {} -> {}", uuid, "logEvent", message);
}

}  // namespace

void VanyxBLELogEventService::updateLogEventWithError(const std::optional<VanyxError>& error) {
  if (!error) return;
  isSuccess = false;
  errorMsg = error->failureReason();
  switch (error->code) {
    case 104: step = "ble_get_devinfo"; break;
    case 105: step = "ble_pair"; break;
    case 135: step = "ble_get_devinfo_timeout"; break;
    case 136: step = "ble_pair_timeout"; break;
    default: step = "ble_timeout"; break;
  }
}

std::optional<Value> VanyxBLELogEventService::eventAttributes() const {
  if (freeDate <= 0) return std::nullopt;
  if (isSuccess && !step.empty()) return std::nullopt;
  Value attributes{{"beginTime", logEventMillis(freeDate)},
                   {"endTime", logEventMillis(Clock::wallSecondsSince1970())},
                   {"type", type}};
  const std::pair<const char*, const std::string*> optional[] = {
      {"pid", &pid},
      {"uuid", &uuid},
      {"category", &category},
      {"subCategory", &subCategory},
      {"thirdCategory", &thirdCategory},
      {"firmwareSize", &firmwareSize},
      {"firmwareVersion", &firmwareVersion}};
  for (const auto& [key, value] : optional) {
    if (!value->empty()) attributes[key] = *value;
  }
  attributes["bleV2Crpt"] = bleV2Crpt != 0 ? 1 : 0;
  if (isSuccess) {
    attributes["result"] = "success";
  } else {
    if (!step.empty()) attributes["step"] = step;
    attributes["errorMsg"] = errorMsg;
    attributes["result"] = "failure";
  }
  return attributes;
}

void VanyxBLELogEventService::logEvent() {
  if (freeDate <= 0) return;
  const std::optional<Value> attributes = eventAttributes();
  if (!attributes) {
    logEventLine(uuid, fmt::format("- [ble event] invaild event, {} - {} - {} - {} - {}", event, type,
                                   fmt::format("{:.3f}", freeDate), step, isSuccess));
    resetEventParam();
    return;
  }
  logEventLine(uuid, fmt::format("- [ble event] log {}", attributes->dump()));
  VanyxSDKLogUtils::vanyxsdk_eventWithType(event, *attributes);
  resetEventParam();
}

void VanyxBLELogEventService::resetEventParam() {
  freeDate = 0;
  for (std::string* field : {&event, &type, &step, &pid, &uuid, &errorMsg, &category, &subCategory, &thirdCategory,
                             &firmwareSize, &firmwareVersion}) {
    field->clear();
  }
}

void VanyxBLECompatEventService::logEvent() {
  // A reset record has an empty event id: nothing is posted under it.
  if (event.empty()) return;
  Value attributes{{"type", type}};
  const std::pair<const char*, std::string*> identity[] = {{"pid", &pid}, {"uuid", &uuid}, {"devId", &devId},
                                                           {"category", &category}, {"subCategory", &subCategory},
                                                           {"thirdCategory", &thirdCategory}};
  for (const auto& [key, value] : identity) {
    if (!value->empty()) attributes[key] = *value;
  }
  attributes["result"] = isSuccess ? "success" : "failure";
  if (!errorMsg.empty()) attributes["errorMsg"] = errorMsg;
  if (!errorCode.empty()) attributes["errorCode"] = errorCode;
  logEventLine(uuid, fmt::format("- [ble compat event] log {}", attributes.dump()));
  VanyxSDKLogUtils::vanyxsdk_eventWithType(event, attributes);
  resetEventParam();
}

void VanyxBLECompatEventService::resetEventParam() {
  for (std::string* field : {&event, &type, &errorCode, &errorMsg, &devId, &pid, &uuid, &category, &subCategory,
                             &thirdCategory}) {
    field->clear();
  }
}

void VanyxBLECoreEventUtil::successEventWithPipelineType(uint64_t pipelineType) {
  VanyxSmartDeviceEventUtil::successEventWithPipelineType(pipelineType);
}

void VanyxBLECoreEventUtil::failedEventWithPipelineType(uint64_t pipelineType, double pv, const VanyxError& error,
                                                        const Value& extendInfo) {
  VanyxSmartDeviceEventUtil::failedEventWithPipelineType(pipelineType, pv, error,
                                                         extendInfo.is_object() ? extendInfo : Value::object());
}

}  // namespace vanyx
