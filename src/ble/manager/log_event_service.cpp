#include "ble/manager/log_event_service.h"

#include "device/device_event_util.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_log_utils.h"

namespace vanyx {

void VanyxBLELogEventService::updateLogEventWithError(const std::optional<VanyxError>& error) {
  if (!error) return;
  isSuccess = false;
  errorMsg = error->failureReason();
  switch (error->code) {
    case 105: step = "ble_pair"; break;
    case 136: step = "ble_pair_timeout"; break;
    case 104: step = "ble_get_devinfo"; break;
    case 135: step = "ble_get_devinfo_timeout"; break;
    default: step = "ble_timeout"; break;
  }
}

Value VanyxBLELogEventService::attributes() const {
  Value out{{"freeDate", freeDate},       {"uuid", uuid},     {"pid", pid},         {"category", category},
            {"subCategory", subCategory}, {"thirdCategory", thirdCategory},       {"type", type},
            {"pairID", pairID},           {"bleV2Crpt", bleV2Crpt},               {"step", step},
            {"errorMsg", errorMsg},       {"isSuccess", isSuccess}};
  if (!otaSize.empty()) out["otaSize"] = otaSize;
  if (!otaVersion.empty()) out["otaVersion"] = otaVersion;
  return out;
}

void VanyxBLELogEventService::logEvent() const {
  if (event.empty()) return;
  VanyxSDKLogUtils::vanyxsdk_eventWithType(event, attributes());
}

void VanyxBLECompatEventService::logEvent() {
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
  VanyxSDKLogUtils::vanyxsdk_eventWithType(event, attributes);
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "- [ble compat event] log {}", attributes.dump());
  for (std::string* field : {&event, &type, &errorCode, &errorMsg, &devId, &pid, &uuid, &category, &subCategory,
                             &thirdCategory}) {
    field->clear();
  }
}

void VanyxBLECoreEventUtil::failedEventWithPipelineType(uint64_t pipelineType, double pv, const VanyxError& error,
                                                        const Value& extendInfo) {
  VanyxSmartDeviceEventUtil::failedEventWithPipelineType(pipelineType, pv, error,
                                                         extendInfo.is_object() ? extendInfo : Value::object());
}

}  // namespace vanyx
