// The device-centred family of VPTimerService and the call helper both families share.
#include "services/timers/timer_service.h"

#include "device_model/cache/core_cache_service.h"
#include "foundation/notification_center.h"
#include "services/timers/timer_arguments.h"
#include "services/timers/timer_list_processing.h"
#include "services/timers/timer_target_kind.h"

namespace vanyx {

// Common path of the operations here: it wraps the success block and passes the failure block on
// unchanged, so a failed call posts no notification. The name is copied into a string because the
// wrapper runs after this function has returned, when a view might no longer be valid.
void VPTimerService::send(std::string_view apiName, std::string_view version, Value postData,
                          std::string_view notification, VanyxSuccessID success, VanyxFailureError failure) {
  // The block holds no reference to the service: a service released while its call is in flight
  // (cancelRequest of VanyxSmartTimer) still delivers the answer.
  requestWithApiName(
      apiName, postData, version,
      [notification = std::string(notification), success = std::move(success)](const Value& result) {
        // Posting comes first and does not depend on a success block: observers hear of the change
        // even when the caller gave none.
        if (!notification.empty()) NotificationCenter::defaultCenter().post(notification);
        if (success) success(result);
      },
      std::move(failure));
}

// Asks afresh on each call and stores nothing, so the answer follows the caches as they are at
// that moment.
std::string VPTimerService::getDeviceTypeWithDeiceId(const std::string& deviceId) const {
  return vanyxTimerTargetKind(deviceId);
}

// Creates a timer under a task. The target id travels as "bizId", and its kind goes out twice: as
// text in "actionType" and as the number derived from it in "bizType".
void VPTimerService::addTimerCategory(const std::string& category, const std::string& loops, const std::string& devId,
                                      const Value& instruct, const std::string& timeZone, bool isAppPush,
                                      const std::string& aliasName, VanyxSuccessID success,
                                      VanyxFailureError failure) {
  // The check must stay ahead of the moves below, since it may still need the failure block.
  // Arguments are tested in the order listed and named in the caller's terms: with both empty, the
  // message is "task is empty".
  if (!vanyxTimerArgumentsPresent({{"task", category}, {"devId", devId}}, failure)) return;
  Value post{{"category", category},
             {"bizId", devId},
             {"loops", loops},
             {"timeZone", timeZone},
             {"instruct", instruct},
             {"actionType", getDeviceTypeWithDeiceId(devId)},
             {"aliasName", aliasName},
             {"isAppPush", isAppPush},
             // The kind is read again: the caches may have changed since "actionType" was set.
             {"bizType", vanyxTimerBizTypeOfKind(getDeviceTypeWithDeiceId(devId))},
             {"options", ""}};
  send("vanyx.m.timer.group.add", "4.0", std::move(post), kVPNotificationAddTimer, std::move(success),
       std::move(failure));
}

// Lists the tasks of a target with their switches, not their timers. This API takes the id as
// "devId" and is sent no target kind.
void VPTimerService::getTimerCategoryList(const std::string& devId, VanyxTimerTaskListSuccess success,
                                          VanyxFailureError failure) {
  if (!vanyxTimerArgumentsPresent({{"devId", devId}}, failure)) return;
  // The empty notification name means nothing is posted for a read. A result that is not an array
  // still counts as success and gives an empty list.
  send("vanyx.m.timer.category.list", "1.0", Value{{"devId", devId}}, {},
       [success = std::move(success)](const Value& result) {
         if (success) success(vanyxTimerTaskModelsFromJSON(result));
       },
       std::move(failure));
}

// Switches a whole task, where updateTimerGroupStatus switches one timer in it. The status goes
// out as given, without a range check.
void VPTimerService::updateTimerCategoryStatus(const std::string& category, const std::string& devId, int64_t status,
                                               VanyxSuccessID success, VanyxFailureError failure) {
  if (!vanyxTimerArgumentsPresent({{"task", category}, {"devId", devId}}, failure)) return;
  send("vanyx.m.timer.category.status.update", "1.0",
       Value{{"category", category}, {"devId", devId}, {"status", status}}, kVPNotificationUpdateCategoryList,
       std::move(success), std::move(failure));
}

// Switches one timer. Unlike the task switch it posts no notification, so observers of
// kVPNotificationUpdateCategoryList do not hear of it. An empty groupId is reported as "timerId is
// empty".
void VPTimerService::updateTimerGroupStatus(const std::string& category, const std::string& devId,
                                            const std::string& groupId, int64_t status, VanyxSuccessID success,
                                            VanyxFailureError failure) {
  if (!vanyxTimerArgumentsPresent({{"task", category}, {"devId", devId}, {"timerId", groupId}}, failure)) return;
  send("vanyx.m.timer.group.status.update", "2.0",
       Value{{"category", category},
             {"bizId", devId},
             {"groupId", groupId},
             {"status", status},
             {"type", getDeviceTypeWithDeiceId(devId)}},
       {}, std::move(success), std::move(failure));
}

// Removes one timer through an API of its own, where the unified family removes by a status value.
// No notification is posted here either.
void VPTimerService::removeTimerGroup(const std::string& category, const std::string& devId,
                                      const std::string& groupId, VanyxSuccessID success, VanyxFailureError failure) {
  if (!vanyxTimerArgumentsPresent({{"task", category}, {"devId", devId}, {"timerId", groupId}}, failure)) return;
  send("vanyx.m.timer.group.remove", "2.0",
       Value{{"category", category}, {"bizId", devId}, {"groupId", groupId}, {"type", getDeviceTypeWithDeiceId(devId)}},
       {}, std::move(success), std::move(failure));
}

// Sends the full set of timer fields, not just the changed ones: an empty aliasName goes out as
// empty text rather than being left out. Callers therefore pass the values they want kept as well.
void VPTimerService::updateTimerGroup(const std::string& category, const std::string& loops, const std::string& devId,
                                      const std::string& groupId, const Value& instruct, const std::string& timeZone,
                                      bool isAppPush, const std::string& aliasName, VanyxSuccessID success,
                                      VanyxFailureError failure) {
  if (!vanyxTimerArgumentsPresent({{"task", category}, {"devId", devId}, {"timerId", groupId}}, failure)) return;
  Value post{{"groupId", groupId},
             {"category", category},
             {"bizId", devId},
             {"loops", loops},
             {"timeZone", timeZone},
             {"instruct", instruct},
             {"actionType", getDeviceTypeWithDeiceId(devId)},
             {"aliasName", aliasName},
             {"isAppPush", isAppPush},
             {"options", ""},
             {"bizType", vanyxTimerBizTypeOfKind(getDeviceTypeWithDeiceId(devId))}};
  send("vanyx.m.timer.group.update", "4.0", std::move(post), kVPNotificationUpdateTimer, std::move(success),
       std::move(failure));
}

// Lists the timers of one task. The timerId of a returned record is the cloud's group id, which is
// the value that updateTimerGroup, updateTimerGroupStatus and removeTimerGroup take as groupId.
void VPTimerService::getTimerGroupListWithCategory(const std::string& category, const std::string& devId,
                                                   VanyxTimerListSuccess success, VanyxFailureError failure) {
  if (!vanyxTimerArgumentsPresent({{"task", category}, {"devId", devId}}, failure)) return;
  send("vanyx.m.timer.group.list", "2.0",
       Value{{"category", category}, {"bizId", devId}, {"type", getDeviceTypeWithDeiceId(devId)}}, {},
       [success = std::move(success)](const Value& result) {
         // The group processing has to come before the mapping: it picks each group's first timer
         // and sets the "groupId" that the record reads its timerId from.
         if (success) success(vanyxTimerModelsFromJSON(vanyxTimerGroupListTimers(result)));
       },
       std::move(failure));
}

// Fetches the timers of all tasks of a target in one call. The map orders tasks by name, not in
// the order the cloud sent them; a task whose groups hold no timers stays in it with an empty
// list.
void VPTimerService::getAllTimerGroupList(const std::string& devId, VanyxTimerListByTaskSuccess success,
                                          VanyxFailureError failure) {
  if (!vanyxTimerArgumentsPresent({{"devId", devId}}, failure)) return;
  send("vanyx.m.timer.all.list", "2.0", Value{{"bizId", devId}, {"type", getDeviceTypeWithDeiceId(devId)}}, {},
       [success = std::move(success)](const Value& result) {
         // Without a receiver the conversion below would be wasted work.
         if (!success) return;
         std::map<std::string, VanyxTimerModelList> byTask;
         // Held in a local because items() only refers to the dictionary; a temporary could be
         // destroyed before the loop reads it.
         const Value timersByTask = vanyxTimerAllListByTask(result);
         for (const auto& [task, timers] : timersByTask.items()) {
           byTask[task] = vanyxTimerModelsFromJSON(timers);
         }
         success(byTask);
       },
       std::move(failure));
}

// Changes the time zone of a device in the cloud first and in the cache second, so a failed call
// leaves the cached record as it was.
void VPTimerService::updateTimerWithDeviceId(const std::string& devId, const std::string& timezoneId,
                                             VanyxSuccessID success, VanyxFailureError failure) {
  if (!vanyxTimerArgumentsPresent({{"devId", devId}}, failure)) return;
  // Both ids are captured by value because the answer arrives after this call has returned. The
  // device is looked up then, not now, so a record that has left the cache meanwhile is simply
  // skipped.
  send("vanyx.m.device.timezone.update", "1.0", Value{{"devId", devId}, {"timezoneId", timezoneId}}, {},
       [devId, timezoneId, success = std::move(success)](const Value& result) {
         // Only a time zone the cloud accepted reaches the cached record.
         if (auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId)) {
           device->setTimezoneId(timezoneId);
         }
         // Runs after the cache write, so a caller that reads the device record in its block finds
         // the new time zone. It runs even when no cached record was found.
         if (success) success(result);
       },
       std::move(failure));
}

}  // namespace vanyx
