// The unified family of VPTimerService: the target is the business id and type the caller gives.
#include "services/timers/timer_service.h"

#include "services/timers/timer_arguments.h"

namespace vanyx {

namespace {

// Serves the methods that take a bool. The remove methods pass kVanyxTimerStatusDelete directly,
// as deletion has no bool form.
int64_t statusValue(bool on) { return on ? kVanyxTimerStatusOn : kVanyxTimerStatusOff; }

}  // namespace

// Builds the single text that "ids" carries, with a comma after each id, the last included: {"3",
// "7"} becomes "3,7,". An empty list gives an empty text.
std::string VPTimerService::timerIdListText(const std::vector<std::string>& timerIds) {
  std::string text;
  for (const auto& id : timerIds) text += id + ",";
  return text;
}

// Creates a timer in a category of the given target. Only the category and bizId go through the
// argument check; loops, actions and aliasName are sent as they come.
void VPTimerService::unite_addTimerWithBizId(const std::string& bizId, uint64_t bizType, const std::string& loops,
                                             const std::string& categroy, bool status, const Value& actions,
                                             bool isAppPush, const std::string& aliasName, VanyxSuccessID success,
                                             VanyxFailureError failure) {
  // The category is checked under the name "task" although it is posted as "category". On false
  // nothing is sent. failure is still whole here, because it is moved only in the send below.
  if (!vanyxTimerArgumentsPresent({{"task", categroy}, {"bizId", bizId}}, failure)) return;
  Value post{{"category", categroy}, {"bizId", bizId},         {"loops", loops},
             {"actions", actions},   {"aliasName", aliasName}, {"isAppPush", isAppPush},
             {"bizType", bizType},   {"status", statusValue(status)}};
  // The fourth argument hands send a notification name; the calls that pass {} there hand it none.
  send("vanyx.m.clock.dps.add", "1.0", std::move(post), kVPNotificationAddTimer, std::move(success),
       std::move(failure));
}

// Shares its request name with unite_getAllTimerListWithBizId; version "1.0" and the category in
// the body set this one apart.
void VPTimerService::unite_getTimerListWithCategory(const std::string& category, const std::string& bizId,
                                                    uint64_t bizType, VanyxSuccessID success,
                                                    VanyxFailureError failure) {
  if (!vanyxTimerArgumentsPresent({{"task", category}, {"bizId", bizId}}, failure)) return;
  send("vanyx.m.clock.dps.list", "1.0", Value{{"category", category}, {"bizId", bizId}, {"bizType", bizType}}, {},
       std::move(success), std::move(failure));
}

// Lists the target's timers across categories. Version "2.0" goes with a body that has no
// category, so version and body belong together as a pair.
void VPTimerService::unite_getAllTimerListWithBizId(const std::string& bizId, uint64_t bizType,
                                                    VanyxSuccessID success, VanyxFailureError failure) {
  if (!vanyxTimerArgumentsPresent({{"bizId", bizId}}, failure)) return;
  send("vanyx.m.clock.dps.list", "2.0", Value{{"bizId", bizId}, {"bizType", bizType}}, {}, std::move(success),
       std::move(failure));
}

// The body carries loops, status, actions, isAppPush and aliasName on each call, changed or not,
// and no category. The id is a number under "id", whereas the status methods send text under
// "ids".
void VPTimerService::unite_updateTimerWithTimerId(int64_t timerId, const std::string& bizId, uint64_t bizType,
                                                  const std::string& loops, bool status, const Value& actions,
                                                  bool isAppPush, const std::string& aliasName,
                                                  VanyxSuccessID success, VanyxFailureError failure) {
  if (!vanyxTimerArgumentsPresent({{"bizId", bizId}}, failure)) return;
  Value post{{"id", timerId},       {"bizId", bizId},         {"bizType", bizType},
             {"loops", loops},      {"actions", actions},     {"isAppPush", isAppPush},
             {"aliasName", aliasName}, {"status", statusValue(status)}};
  send("vanyx.m.clock.dps.update", "1.0", std::move(post), kVPNotificationUpdateTimer, std::move(success),
       std::move(failure));
}

// Switches one timer through the batch request. The id goes out as the caller wrote it, without
// the comma timerIdListText would add.
void VPTimerService::unite_updateTimerStatusWithTimerId(const std::string& timerId, const std::string& bizId,
                                                        uint64_t bizType, bool status, VanyxSuccessID success,
                                                        VanyxFailureError failure) {
  if (!vanyxTimerArgumentsPresent({{"timerId", timerId}, {"bizId", bizId}}, failure)) return;
  send("vanyx.m.clock.batch.status.update", "1.0",
       Value{{"ids", timerId}, {"bizId", bizId}, {"bizType", bizType}, {"status", statusValue(status)}}, {},
       std::move(success), std::move(failure));
}

// updateType is sent unmapped, so the caller picks the status number itself. The delete status
// travels through this same request, so one method can switch or delete a batch.
void VPTimerService::unite_updateTimerStatusWithTimerIds(const std::vector<std::string>& timerIds,
                                                         const std::string& bizId, uint64_t bizType,
                                                         int32_t updateType, VanyxSuccessID success,
                                                         VanyxFailureError failure) {
  if (!vanyxTimerArgumentsPresent({{"bizId", bizId}}, failure)) return;
  send("vanyx.m.clock.batch.status.update", "1.0",
       Value{{"ids", timerIdListText(timerIds)}, {"bizId", bizId}, {"bizType", bizType}, {"status", updateType}}, {},
       std::move(success), std::move(failure));
}

// Deletes by a status change: the same batch request as the on and off switch, with
// kVanyxTimerStatusDelete as the status.
void VPTimerService::unite_removeTimerStatusWithTimerId(const std::string& timerId, const std::string& bizId,
                                                        uint64_t bizType, VanyxSuccessID success,
                                                        VanyxFailureError failure) {
  if (!vanyxTimerArgumentsPresent({{"timerId", timerId}, {"bizId", bizId}}, failure)) return;
  send("vanyx.m.clock.batch.status.update", "1.0",
       Value{{"ids", timerId}, {"bizId", bizId}, {"bizType", bizType}, {"status", kVanyxTimerStatusDelete}}, {},
       std::move(success), std::move(failure));
}

// Switches a whole category, so the body names the category and holds no timer ids.
void VPTimerService::unite_updateTimerCategoryStatus(const std::string& category, const std::string& bizId,
                                                     uint64_t bizType, bool status, VanyxSuccessID success,
                                                     VanyxFailureError failure) {
  if (!vanyxTimerArgumentsPresent({{"task", category}, {"bizId", bizId}}, failure)) return;
  send("vanyx.m.clock.category.status.update", "1.0",
       Value{{"category", category}, {"bizId", bizId}, {"bizType", bizType}, {"status", statusValue(status)}},
       kVPNotificationUpdateCategoryList, std::move(success), std::move(failure));
}

// Deletes a whole category by sending the delete status through the category request, without a
// notification name.
void VPTimerService::unite_removeTimerCategoryStatusWithCategroy(const std::string& categroy, const std::string& bizId,
                                                                 uint64_t bizType, VanyxSuccessID success,
                                                                 VanyxFailureError failure) {
  if (!vanyxTimerArgumentsPresent({{"task", categroy}, {"bizId", bizId}}, failure)) return;
  send("vanyx.m.clock.category.status.update", "1.0",
       Value{{"category", categroy}, {"bizId", bizId}, {"bizType", bizType}, {"status", kVanyxTimerStatusDelete}}, {},
       std::move(success), std::move(failure));
}

// The raw form of unite_updateTimerCategoryStatus: statusType goes out unmapped, so it must
// already be a value the status field uses.
void VPTimerService::unite_updateTimerCategoryStatusWithCategroy(const std::string& categroy, const std::string& bizId,
                                                                 uint64_t bizType, uint64_t statusType,
                                                                 VanyxSuccessID success, VanyxFailureError failure) {
  if (!vanyxTimerArgumentsPresent({{"task", categroy}, {"bizId", bizId}}, failure)) return;
  send("vanyx.m.clock.category.status.update", "1.0",
       Value{{"category", categroy}, {"bizId", bizId}, {"bizType", bizType}, {"status", statusType}},
       kVPNotificationUpdateCategoryList, std::move(success), std::move(failure));
}

}  // namespace vanyx
