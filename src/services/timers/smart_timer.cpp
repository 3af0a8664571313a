/*
 * Turns the app's timer calls into requests of one lazily created VPTimerService. The
 * device-centred family names its target by devId and sends time and data points as a one-entry
 * array; the unified family uses bizId with bizType and sends the bare dictionary. Methods first
 * pass both handlers to vanyxsdk_answerHostLater and keep the returned scope until they return,
 * addTimerIdWithTask being the exception; only then are the handlers moved on. Where the app's
 * success block takes no argument, the service's result is dropped on the way.
 */
#include "services/timers/smart_timer.h"

#include "foundation/host_completion.h"
#include "foundation/value_convert.h"
#include "services/ignoring_result.h"
#include "services/timers/timer_arguments.h"
#include "services/timers/timer_list_processing.h"

namespace vanyx {

namespace {

// The single instruction of a device-centred timer: an array of one {"time", "dps"} entry.
Value instructOf(const std::string& time, const Value& dps) { return Value::array({Value{{"time", time}, {"dps", dps}}}); }

// The actions of a unified timer: the {"time", "dps"} dictionary itself.
Value actionsOf(const std::string& time, const Value& dps) { return Value{{"time", time}, {"dps", dps}}; }

// Gets the id from either shape of answer: the bare value "42" and the object {"id": "42"} both
// give "42". Null, an array or an object without "id" gives an empty text.
std::string newTimerId(const Value& result) {
  if (result.is_number() || result.is_string()) return vanyxsdk_toString(result);
  if (result.is_object() && result.contains("id")) return vanyxsdk_toString(result["id"]);
  return {};
}

}  // namespace

// Creates the service on first use, under the lock so that simultaneous first calls share one
// instance. The caller receives its own shared pointer, which keeps the service alive for the call
// even if cancelRequest() drops the member meanwhile.
std::shared_ptr<VPTimerService> VanyxSmartTimer::timerService() {
  std::lock_guard lock(mutex_);
  if (!timerService_) timerService_ = std::make_shared<VPTimerService>();
  return timerService_;
}

// Gives up this object's reference to the service; the next request creates a new one. The lock is
// the one timerService() takes, so a reset cannot fall in the middle of its check and creation.
void VanyxSmartTimer::cancelRequest() {
  std::lock_guard lock(mutex_);
  timerService_.reset();
}

// Device-centred family.

void VanyxSmartTimer::addTimerWithTask(const std::string& task, const std::string& loops, const std::string& devId,
                                       const std::string& time, const Value& dps, const std::string& timeZone,
                                       VanyxSuccessHandler success, VanyxFailureError failure) {
  // Takes the handlers by name, so it must come before the std::move calls that empty them. The
  // longer overload opens a scope of its own around what it is handed.
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // The short form stands for no app push and an empty alias name.
  addTimerWithTask(task, loops, devId, time, dps, timeZone, false, "", std::move(success), std::move(failure));
}

void VanyxSmartTimer::addTimerWithTask(const std::string& task, const std::string& loops, const std::string& devId,
                                       const std::string& time, const Value& dps, const std::string& timeZone,
                                       bool isAppPush, const std::string& aliasName, VanyxSuccessHandler success,
                                       VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // A time of "08:30" with data points {"1": true} goes out as [{"time": "08:30", "dps": {"1":
  // true}}]. The service reports a result, but this success block takes none, hence the wrapper.
  timerService()->addTimerCategory(task, loops, devId, instructOf(time, dps), timeZone, isAppPush, aliasName,
                                   vanyxsdk_ignoringResult(std::move(success)), std::move(failure));
}

// The success block goes to the service unchanged, so the task list reaches the app without any
// conversion here; the unified list calls convert their answers themselves.
void VanyxSmartTimer::getTimerTaskStatusWithDeviceId(const std::string& devId, VanyxTimerTaskListSuccess success,
                                                     VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  timerService()->getTimerCategoryList(devId, std::move(success), std::move(failure));
}

// Addresses the task as a whole: no timer id is sent, only the task, the device and the new
// status.
void VanyxSmartTimer::updateTimerTaskStatusWithTask(const std::string& task, const std::string& devId, int64_t status,
                                                    VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  timerService()->updateTimerCategoryStatus(task, devId, status, vanyxsdk_ignoringResult(std::move(success)),
                                            std::move(failure));
}

// Addresses one timer inside a task, which the service calls a timer group. The status number is
// passed on unchecked, and the service's result reaches the app as it is.
void VanyxSmartTimer::updateTimerStatusWithTask(const std::string& task, const std::string& devId,
                                                const std::string& timerId, int64_t status, VanyxSuccessID success,
                                                VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  timerService()->updateTimerGroupStatus(task, devId, timerId, status, std::move(success), std::move(failure));
}

// Needs the task and the device as well as the timer id, unlike the unified removal, which goes by
// timer id and business id.
void VanyxSmartTimer::removeTimerWithTask(const std::string& task, const std::string& devId,
                                          const std::string& timerId, VanyxSuccessID success,
                                          VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  timerService()->removeTimerGroup(task, devId, timerId, std::move(success), std::move(failure));
}

void VanyxSmartTimer::updateTimerWithTask(const std::string& task, const std::string& loops, const std::string& devId,
                                          const std::string& timerId, const std::string& time, const Value& dps,
                                          const std::string& timeZone, VanyxSuccessHandler success,
                                          VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // Passes false and an empty alias rather than leaving them out. To send a push flag or an alias
  // name with an update, call the longer overload.
  updateTimerWithTask(task, loops, devId, timerId, time, dps, timeZone, false, "", std::move(success),
                      std::move(failure));
}

// Sends the complete description of the timer, not just what changed, so the caller has to supply
// loops, time, data points and time zone each time.
void VanyxSmartTimer::updateTimerWithTask(const std::string& task, const std::string& loops, const std::string& devId,
                                          const std::string& timerId, const std::string& time, const Value& dps,
                                          const std::string& timeZone, bool isAppPush, const std::string& aliasName,
                                          VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  timerService()->updateTimerGroup(task, loops, devId, timerId, instructOf(time, dps), timeZone, isAppPush,
                                   aliasName, vanyxsdk_ignoringResult(std::move(success)), std::move(failure));
}

// Lists the timers of one task on the device; getAllTimerWithDeviceId takes no task and answers
// grouped by task.
void VanyxSmartTimer::getTimerWithTask(const std::string& task, const std::string& devId,
                                       VanyxTimerListSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  timerService()->getTimerGroupListWithCategory(task, devId, std::move(success), std::move(failure));
}

void VanyxSmartTimer::getAllTimerWithDeviceId(const std::string& devId, VanyxTimerListByTaskSuccess success,
                                              VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  timerService()->getAllTimerGroupList(devId, std::move(success), std::move(failure));
}

// Sends just the device and a time zone id; neither a task nor a timer is named, and the result is
// dropped.
void VanyxSmartTimer::updateTimerWithDeviceId(const std::string& devId, const std::string& timezoneId,
                                              VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  timerService()->updateTimerWithDeviceId(devId, timezoneId, vanyxsdk_ignoringResult(std::move(success)), std::move(failure));
}

// Unified family.

void VanyxSmartTimer::addTimerWithTaskBizId(const std::string& task, const std::string& loops,
                                            const std::string& bizId, uint64_t bizType, const std::string& time,
                                            const Value& dps, bool status, bool isAppPush,
                                            const std::string& aliasName, VanyxSuccessID success,
                                            VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // The service takes bizId, bizType, loops, task, while this method takes task, loops, bizId,
  // bizType. Three of these are strings, so swapping them would still compile. Unlike the
  // device-centred add, there is no time zone, and the initial status is given by the caller.
  timerService()->unite_addTimerWithBizId(bizId, bizType, loops, task, status, actionsOf(time, dps), isAppPush,
                                          aliasName, std::move(success), std::move(failure));
}

// Sends the same request as addTimerWithTaskBizId but also extracts the new timer's id, so the app
// need not know the shape of the answer.
void VanyxSmartTimer::addTimerIdWithTask(const std::string& task, const std::string& loops, const std::string& bizId,
                                         uint64_t bizType, const std::string& time, const Value& dps, bool status,
                                         bool isAppPush, const std::string& aliasName,
                                         AddTimerIdSuccess successWithTimerId, VanyxFailureError failure) {
  timerService()->unite_addTimerWithBizId(
      bizId, bizType, loops, task, status, actionsOf(time, dps), isAppPush, aliasName,
      [success = std::move(successWithTimerId)](const Value& result) {
        // The app's block may be empty, while the lambda around it never is, so the test has to
        // happen here. The id is an empty text when the result holds none.
        if (success) success(result, newTimerId(result));
      },
      std::move(failure));
}

void VanyxSmartTimer::getTimerTaskListWithBizId(const std::string& bizId, uint64_t bizType,
                                                CategoryTimersSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  timerService()->unite_getAllTimerListWithBizId(
      bizId, bizType,
      [success = std::move(success)](const Value& result) {
        // Two steps: vanyxUnifiedAllTasks first rearranges the unified answer, then the mapper
        // builds the models from that. With an empty block neither step runs.
        if (success) success(vanyxCategoryTimersModelsFromJSON(vanyxUnifiedAllTasks(result)));
      },
      std::move(failure));
}

// As the task list above, but for one task, with the task-level helper and plain timer models.
void VanyxSmartTimer::getTimerListWithTask(const std::string& task, const std::string& bizId, uint64_t bizType,
                                           VanyxTimerListSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  timerService()->unite_getTimerListWithCategory(
      task, bizId, bizType,
      [success = std::move(success)](const Value& result) {
        if (success) success(vanyxTimerModelsFromJSON(vanyxUnifiedTaskTimers(result)));
      },
      std::move(failure));
}

void VanyxSmartTimer::updateTimerWithTimerId(const std::string& timerId, const std::string& loops,
                                             const std::string& bizId, uint64_t bizType, const std::string& time,
                                             const Value& dps, bool status, bool isAppPush,
                                             const std::string& aliasName, VanyxSuccessHandler success,
                                             VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // This service call takes the timer id as a number, whereas the status and removal calls take
  // the text, so only this method can refuse an id before sending.
  auto id = vanyxTimerIdNumber(timerId);
  if (!id) {
    // Reports through failure, which has not been moved yet, and returns, so no request is sent
    // and success does not run.
    vanyxTimerFailArgument(failure, "timerId is not a decimal integer");
    return;
  }
  // Dereferencing the id relies on the check above. No task is sent: the timer id and the business
  // id identify the timer.
  timerService()->unite_updateTimerWithTimerId(*id, bizId, bizType, loops, status, actionsOf(time, dps), isAppPush,
                                               aliasName, vanyxsdk_ignoringResult(std::move(success)), std::move(failure));
}

// The id stays text and is not parsed, so a value that updateTimerWithTimerId would refuse is
// passed to the service here.
void VanyxSmartTimer::updateTimerStatusWithTimerId(const std::string& timerId, const std::string& bizId,
                                                   uint64_t bizType, bool status, VanyxSuccessID success,
                                                   VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  timerService()->unite_updateTimerStatusWithTimerId(timerId, bizId, bizType, status, std::move(success),
                                                     std::move(failure));
}

// Changes several timers in one request. It takes a numeric updateType where the single-timer call
// takes a bool; the number is handed over without a range check.
void VanyxSmartTimer::updateTimerStatusWithTimerIds(const std::vector<std::string>& timerIds,
                                                    const std::string& bizId, uint64_t bizType, int32_t updateType,
                                                    VanyxSuccessID success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  timerService()->unite_updateTimerStatusWithTimerIds(timerIds, bizId, bizType, updateType, std::move(success),
                                                      std::move(failure));
}

// Switches a whole task by bool, without naming timers, and drops the service's result.
void VanyxSmartTimer::updateTimerStatusWithTaskBizId(const std::string& task, const std::string& bizId,
                                                     uint64_t bizType, bool status, VanyxSuccessHandler success,
                                                     VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  timerService()->unite_updateTimerCategoryStatus(task, bizId, bizType, status, vanyxsdk_ignoringResult(std::move(success)),
                                                  std::move(failure));
}

// Removes one timer; the task is not needed, and the service's result is passed to the app.
void VanyxSmartTimer::removeTimerWithTimerId(const std::string& timerId, const std::string& bizId, uint64_t bizType,
                                             VanyxSuccessID success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  timerService()->unite_removeTimerStatusWithTimerId(timerId, bizId, bizType, std::move(success), std::move(failure));
}

// Removes by task instead of by timer id, so it is not limited to a single named timer.
void VanyxSmartTimer::removeTimerWithTaskBizId(const std::string& task, const std::string& bizId, uint64_t bizType,
                                               VanyxSuccessID success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  timerService()->unite_removeTimerCategoryStatusWithCategroy(task, bizId, bizType, std::move(success),
                                                              std::move(failure));
}

// The task-level counterpart with a numeric updateType in place of the bool status. It uses a
// different service call from updateTimerStatusWithTaskBizId, so the two are not interchangeable.
void VanyxSmartTimer::updateTimerTaskStatusWithTaskBizId(const std::string& task, const std::string& bizId,
                                                         uint64_t bizType, uint64_t updateType,
                                                         VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  timerService()->unite_updateTimerCategoryStatusWithCategroy(task, bizId, bizType, updateType,
                                                              vanyxsdk_ignoringResult(std::move(success)), std::move(failure));
}

}  // namespace vanyx
