/*
 * Turns the plain fields of the two update records into attribute objects and hands them to
 * VanyxSDKLogUtils. Both kinds work alike: a base helper builds the attributes their events share,
 * the event operation adds its own, and a closing event ends with clearAll(). The device id
 * doubles as the switch of a record: clearAll() empties it, so a second closing call returns at
 * its first line and no update is reported as ended twice.
 */
#include "ota/ota_event_services.h"

#include <cmath>

#include "foundation/clock.h"
#include "foundation/sdk_log_utils.h"

namespace vanyx {
namespace {

// An empty text leaves its key out altogether, whereas the callers store numbers directly, so a 0
// is still sent as 0.
void putText(Value& attributes, const char* key, const std::string& text) {
  if (!text.empty()) attributes[key] = text;
}

// Whole seconds rounded down, so 12.9 gives 12. This is wall time: if the clock is set back during
// an update, the end time can lie before the start time.
int64_t nowSeconds() { return static_cast<int64_t>(std::floor(Clock::wallSecondsSince1970())); }

// Sets the record's end time to now and adds both times.
void putTimes(Value& attributes, int64_t startTime, int64_t& endTime) {
  // endTime is a reference to the record's own field, so a later event on the same record simply
  // overwrites it.
  endTime = nowSeconds();
  attributes["starttime"] = startTime;
  attributes["endTime"] = endTime;
}

const char* resultText(bool result) { return result ? "true" : "false"; }

}  // namespace

// --- VanyxOTALogEventService ---------------------------------------------------------------------------------

namespace {

Value updateBase(const VanyxOTALogEventService& r) {
  Value a = Value::object();
  putText(a, "pid", r.pid);
  putText(a, "device_id", r.devId);
  a["total"] = r.total;
  return a;
}

}  // namespace

void VanyxOTALogEventService::logStartEvent() {
  if (devId.empty()) return;
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxOTAEventUpdateStart, updateBase(*this));
}

void VanyxOTALogEventService::logSuccessEvent() {
  if (devId.empty()) return;
  Value a = updateBase(*this);
  putTimes(a, startTime, endTime);
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxOTAEventUpdateSuccess, a);
  // Clearing comes after the post because the attributes are read from the same fields.
  clearAll();
}

void VanyxOTALogEventService::logFalureEvent() {
  if (devId.empty()) return;
  Value a = updateBase(*this);
  putTimes(a, startTime, endTime);
  a["successNum"] = successNum;
  a["firmwareType"] = firmwareType;
  putText(a, "firmwareVersion", firmwareVersion);
  a["upgradeMode"] = upgradeMode;
  a["upgradeMethod"] = upgradeMethod;
  a["errorCode"] = std::to_string(errorCode);
  putText(a, "errorMsg", errorMsg);
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxOTAEventUpdateFailure, a);
  clearAll();
}

void VanyxOTALogEventService::clearAll() {
  pid.clear();
  devId.clear();
  firmwareVersion.clear();
  errorMsg.clear();
  startTime = endTime = firmwareType = upgradeMode = upgradeMethod = errorCode = 0;
}

// --- VanyxOTATaskEventService --------------------------------------------------------------------------------

namespace {

Value taskBase(const VanyxOTATaskEventService& r) {
  Value a = Value::object();
  putText(a, "pid", r.pid);
  putText(a, "device_id", r.devId);
  a["firmwareType"] = r.firmwareType;
  putText(a, "firmwareVersion", r.firmwareVersion);
  a["upgradeMode"] = r.upgradeMode;
  a["upgradeMethod"] = r.upgradeMethod;
  return a;
}

}  // namespace

void VanyxOTATaskEventService::logStartEvent() {
  if (devId.empty()) return;
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxOTAEventTaskStart, taskBase(*this));
}

// The record stays filled, because the task's closing event is still to come and takes a new end
// time. With a start at 100, the phone's part done at 160 and success at 190, the two events carry
// 160 and 190.
void VanyxOTATaskEventService::logAppSuccessEvent() {
  if (devId.empty()) return;
  Value a = taskBase(*this);
  putTimes(a, startTime, endTime);
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxOTAEventTaskAppSuccess, a);
}

void VanyxOTATaskEventService::logSuccessEvent() {
  if (devId.empty()) return;
  Value a = taskBase(*this);
  putTimes(a, startTime, endTime);
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxOTAEventTaskSuccess, a);
  clearAll();
}

void VanyxOTATaskEventService::logFailureEvent() {
  if (devId.empty()) return;
  Value a = taskBase(*this);
  putTimes(a, startTime, endTime);
  a["errorCode"] = std::to_string(errorCode);
  a["progress"] = progress;
  putText(a, "errorMsg", errorMsg);
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxOTAEventTaskFailure, a);
  clearAll();
}

// Either result closes the record, and no times are sent with it.
void VanyxOTATaskEventService::logCancelEvent(bool result) {
  if (devId.empty()) return;
  Value a = taskBase(*this);
  a["result"] = resultText(result);
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxOTAEventTaskCancel, a);
  clearAll();
}

// The record stays open, since after the answer "continue" the same task goes on and still has its
// closing event to post.
void VanyxOTATaskEventService::logRSSIWarningEvent(bool result) {
  if (devId.empty()) return;
  Value a = taskBase(*this);
  a["result"] = resultText(result);
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxOTAEventTaskRSSIWarning, a);
}

void VanyxOTATaskEventService::clearAll() {
  pid.clear();
  devId.clear();
  firmwareVersion.clear();
  errorMsg.clear();
  startTime = endTime = firmwareType = upgradeMode = upgradeMethod = progress = errorCode = 0;
}

}  // namespace vanyx
