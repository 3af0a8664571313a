// The analytics records of a firmware update: VanyxOTALogEventService describes the update of one device as
// a whole (one per executor), VanyxOTATaskEventService the update of one firmware (one per task). Their
// owners fill the fields; each log...Event operation posts one analytics event (VanyxSDKLogUtils) with the
// record's attributes. A record without device id posts nothing, and the closing events (success, failure,
// cancel) empty the record afterwards, so a record posts nothing after its closing event.
//
// Text fields that are empty are left out of the attributes (they stand for the absent values of the cloud
// side). Not thread-safe: each record belongs to its executor or task.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/value.h"

namespace vanyx {

inline constexpr std::string_view kVanyxOTAEventUpdateStart = "vanyx_jm48x1p6tz3mjb2fb3ii000p40k5mfh2";
inline constexpr std::string_view kVanyxOTAEventUpdateSuccess = "vanyx_0t1xtp2f8ibl7fvlx0yu23wpn2obi9al";
inline constexpr std::string_view kVanyxOTAEventUpdateFailure = "vanyx_m0mgxrqpjizfm6dglulhsyba1yyo0ebw";
inline constexpr std::string_view kVanyxOTAEventTaskStart = "vanyx_w31f84b3t1xu8g4gntksbvyr7oqjt84r";
inline constexpr std::string_view kVanyxOTAEventTaskAppSuccess = "vanyx_do4idg4lq0l01qcin6g0ceb4uylgbr4k";
inline constexpr std::string_view kVanyxOTAEventTaskSuccess = "vanyx_e832lpxc4e56pjnp3fy3s6uyuuws28eg";
inline constexpr std::string_view kVanyxOTAEventTaskFailure = "vanyx_xrlntvxjpox9e8z2lbay6je4uwtgg29z";
inline constexpr std::string_view kVanyxOTAEventTaskCancel = "vanyx_784zm472u60m6ay4wpoudi4k7t96fwix";
inline constexpr std::string_view kVanyxOTAEventTaskRSSIWarning = "vanyx_gi0uq1ydmj6a9k57jbqoeilssn0lwv4z";

// The update of one device: filled by its executor.
class VanyxOTALogEventService {
 public:
  std::string pid;
  std::string devId;
  int64_t total = 0;         // firmwares the update started with
  int64_t startTime = 0;     // Unix seconds when the executor was made
  int64_t endTime = 0;       // set by the closing events
  int64_t successNum = 0;    // firmwares finished before a failure
  int64_t firmwareType = 0;  // the failing firmware's type, version, upgrade mode and task method
  std::string firmwareVersion;
  int64_t upgradeMode = 0;
  int64_t upgradeMethod = 0;
  int64_t errorCode = 0;
  std::string errorMsg;

  // "pid", "device_id", "total".
  void logStartEvent();
  // The start attributes and the times; then clearAll().
  void logSuccessEvent();
  // The success attributes, the failing firmware and task, "errorCode" as decimal text and "errorMsg"; then
  // clearAll().
  void logFalureEvent();
  // Empties the texts and zeroes the numbers, except total and successNum.
  void clearAll();
};

// The update of one firmware: filled by the executor (ids, firmware, method, start time, error) and the task
// kinds (progress).
class VanyxOTATaskEventService {
 public:
  std::string pid;
  std::string devId;
  int64_t startTime = 0;
  int64_t endTime = 0;
  int64_t firmwareType = 0;
  std::string firmwareVersion;
  int64_t upgradeMode = 0;
  int64_t upgradeMethod = 0;
  int64_t progress = 0;
  int64_t errorCode = 0;
  std::string errorMsg;

  // "pid", "device_id", "firmwareType", "firmwareVersion", "upgradeMode", "upgradeMethod".
  void logStartEvent();
  // The phone's part is done (image sent, or the update confirmed): the start attributes and the times.
  void logAppSuccessEvent();
  // The start attributes and the times; then clearAll().
  void logSuccessEvent();
  // The start attributes, the times, "errorCode" as decimal text, "progress" and "errorMsg"; then clearAll().
  void logFailureEvent();
  // The start attributes and "result" "true" or "false"; then clearAll().
  void logCancelEvent(bool result);
  // The start attributes and the user's answer to a signal warning as "result".
  void logRSSIWarningEvent(bool result);
  // Empties the texts and zeroes the numbers.
  void clearAll();
};

}  // namespace vanyx
