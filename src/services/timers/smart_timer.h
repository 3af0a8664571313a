// VanyxSmartTimer: the app's object for cloud timers, in two families that the app picks by the operation it
// calls. Device-centred operations take a device or group id (the SDK works out which); unified operations
// take a business id and type. Every call goes through one VPTimerService made on first use.
//
// Blocks run on the main queue, exactly one per call; either may be empty. An empty id or task name, and a
// unified timer id that is not a decimal integer, fail at once on the caller's thread with error 1501.
// Unified operations whose first name part repeats a device-centred one carry the suffix "BizId".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/value.h"
#include "services/timers/timer_models.h"
#include "services/timers/timer_service.h"

namespace vanyx {

class VanyxSmartTimer {
 public:
  using CategoryTimersSuccess = std::function<void(const std::vector<VanyxCategoryTimersModelPtr>&)>;
  // The cloud's result and the new timer's id as text (the result itself when it is a number or text, else
  // its "id"; empty when it has none).
  using AddTimerIdSuccess = std::function<void(const Value& result, const std::string& timerId)>;

  VanyxSmartTimer() = default;
  VanyxSmartTimer(const VanyxSmartTimer&) = delete;
  VanyxSmartTimer& operator=(const VanyxSmartTimer&) = delete;

  // The service object, made on first use.
  std::shared_ptr<VPTimerService> timerService();
  // Lets go of the service object without cancelling its calls; the next call makes a new one.
  void cancelRequest();

  // Device-centred family. `dps` is the DP dictionary the timer publishes at `time`.
  void addTimerWithTask(const std::string& task, const std::string& loops, const std::string& devId,
                        const std::string& time, const Value& dps, const std::string& timeZone,
                        VanyxSuccessHandler success, VanyxFailureError failure);
  void addTimerWithTask(const std::string& task, const std::string& loops, const std::string& devId,
                        const std::string& time, const Value& dps, const std::string& timeZone, bool isAppPush,
                        const std::string& aliasName, VanyxSuccessHandler success, VanyxFailureError failure);
  void getTimerTaskStatusWithDeviceId(const std::string& devId, VanyxTimerTaskListSuccess success,
                                      VanyxFailureError failure);
  void updateTimerTaskStatusWithTask(const std::string& task, const std::string& devId, int64_t status,
                                     VanyxSuccessHandler success, VanyxFailureError failure);
  void updateTimerStatusWithTask(const std::string& task, const std::string& devId, const std::string& timerId,
                                 int64_t status, VanyxSuccessID success, VanyxFailureError failure);
  void removeTimerWithTask(const std::string& task, const std::string& devId, const std::string& timerId,
                           VanyxSuccessID success, VanyxFailureError failure);
  void updateTimerWithTask(const std::string& task, const std::string& loops, const std::string& devId,
                           const std::string& timerId, const std::string& time, const Value& dps,
                           const std::string& timeZone, VanyxSuccessHandler success, VanyxFailureError failure);
  void updateTimerWithTask(const std::string& task, const std::string& loops, const std::string& devId,
                           const std::string& timerId, const std::string& time, const Value& dps,
                           const std::string& timeZone, bool isAppPush, const std::string& aliasName,
                           VanyxSuccessHandler success, VanyxFailureError failure);
  void getTimerWithTask(const std::string& task, const std::string& devId, VanyxTimerListSuccess success,
                        VanyxFailureError failure);
  void getAllTimerWithDeviceId(const std::string& devId, VanyxTimerListByTaskSuccess success,
                               VanyxFailureError failure);
  // On success the cached device record takes the new time-zone id.
  void updateTimerWithDeviceId(const std::string& devId, const std::string& timezoneId, VanyxSuccessHandler success,
                               VanyxFailureError failure);

  // Unified family. `status` false off, true on.
  void addTimerWithTaskBizId(const std::string& task, const std::string& loops, const std::string& bizId,
                             uint64_t bizType, const std::string& time, const Value& dps, bool status,
                             bool isAppPush, const std::string& aliasName, VanyxSuccessID success,
                             VanyxFailureError failure);
  void addTimerIdWithTask(const std::string& task, const std::string& loops, const std::string& bizId,
                          uint64_t bizType, const std::string& time, const Value& dps, bool status, bool isAppPush,
                          const std::string& aliasName, AddTimerIdSuccess successWithTimerId,
                          VanyxFailureError failure);
  void getTimerTaskListWithBizId(const std::string& bizId, uint64_t bizType, CategoryTimersSuccess success,
                                 VanyxFailureError failure);
  void getTimerListWithTask(const std::string& task, const std::string& bizId, uint64_t bizType,
                            VanyxTimerListSuccess success, VanyxFailureError failure);
  void updateTimerWithTimerId(const std::string& timerId, const std::string& loops, const std::string& bizId,
                              uint64_t bizType, const std::string& time, const Value& dps, bool status,
                              bool isAppPush, const std::string& aliasName, VanyxSuccessHandler success,
                              VanyxFailureError failure);
  void updateTimerStatusWithTimerId(const std::string& timerId, const std::string& bizId, uint64_t bizType,
                                    bool status, VanyxSuccessID success, VanyxFailureError failure);
  void updateTimerStatusWithTimerIds(const std::vector<std::string>& timerIds, const std::string& bizId,
                                     uint64_t bizType, int32_t updateType, VanyxSuccessID success,
                                     VanyxFailureError failure);
  void updateTimerStatusWithTaskBizId(const std::string& task, const std::string& bizId, uint64_t bizType,
                                      bool status, VanyxSuccessHandler success, VanyxFailureError failure);
  void removeTimerWithTimerId(const std::string& timerId, const std::string& bizId, uint64_t bizType,
                              VanyxSuccessID success, VanyxFailureError failure);
  void removeTimerWithTaskBizId(const std::string& task, const std::string& bizId, uint64_t bizType,
                                VanyxSuccessID success, VanyxFailureError failure);
  void updateTimerTaskStatusWithTaskBizId(const std::string& task, const std::string& bizId, uint64_t bizType,
                                          uint64_t updateType, VanyxSuccessHandler success,
                                          VanyxFailureError failure);

 private:
  std::mutex mutex_;
  std::shared_ptr<VPTimerService> timerService_;
};

}  // namespace vanyx
