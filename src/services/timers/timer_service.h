// VPTimerService: the cloud service of timers, one operation per cloud API, in two families. The
// device-centred family ("vanyx.m.timer." and the time-zone update) targets a device or group id and works out
// the target's kind from the caches on every call; the unified family ("vanyx.m.clock.") targets the business
// id and type the caller gives. Timers and tasks live in the cloud; the service keeps no state of its own.
//
// Every operation sends one call. Blocks run on the main queue, exactly one of them; either may be empty.
// An empty device, group or business id, task name or timer id fails at once on the caller's thread with
// error 1501 and sends nothing. Adds, updates and task switches post their "VP..." notification (no object,
// no user info) on the main queue just before the success block runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"
#include "foundation/value.h"
#include "services/timers/timer_models.h"

namespace vanyx {

inline constexpr std::string_view kVPNotificationAddTimer = "VPNotificationAddTimer";
inline constexpr std::string_view kVPNotificationUpdateTimer = "VPNotificationUpdateTimer";
inline constexpr std::string_view kVPNotificationUpdateCategoryList = "VPNotificationUpdateCategoryList";

// Task and timer switch values; the unified family also sends kVanyxTimerStatusDelete to remove.
inline constexpr int64_t kVanyxTimerStatusOff = 0;
inline constexpr int64_t kVanyxTimerStatusOn = 1;
inline constexpr int64_t kVanyxTimerStatusDelete = 2;

using VanyxTimerListSuccess = std::function<void(const VanyxTimerModelList&)>;
using VanyxTimerTaskListSuccess = std::function<void(const std::vector<VanyxTimerTaskModelPtr>&)>;
// Task name to that task's timers.
using VanyxTimerListByTaskSuccess = std::function<void(const std::map<std::string, VanyxTimerModelList>&)>;

class VPTimerService : public VanyxSmartRequest {
 public:
  // Device-centred family. `devId` is a device or group id; `instruct` an array of {"time", "dps"} entries.
  void addTimerCategory(const std::string& category, const std::string& loops, const std::string& devId,
                        const Value& instruct, const std::string& timeZone, bool isAppPush,
                        const std::string& aliasName, VanyxSuccessID success, VanyxFailureError failure);
  void getTimerCategoryList(const std::string& devId, VanyxTimerTaskListSuccess success, VanyxFailureError failure);
  void updateTimerCategoryStatus(const std::string& category, const std::string& devId, int64_t status,
                                 VanyxSuccessID success, VanyxFailureError failure);
  // `groupId` is the timer's id (the cloud's timer group).
  void updateTimerGroupStatus(const std::string& category, const std::string& devId, const std::string& groupId,
                              int64_t status, VanyxSuccessID success, VanyxFailureError failure);
  void removeTimerGroup(const std::string& category, const std::string& devId, const std::string& groupId,
                        VanyxSuccessID success, VanyxFailureError failure);
  void updateTimerGroup(const std::string& category, const std::string& loops, const std::string& devId,
                        const std::string& groupId, const Value& instruct, const std::string& timeZone,
                        bool isAppPush, const std::string& aliasName, VanyxSuccessID success,
                        VanyxFailureError failure);
  void getTimerGroupListWithCategory(const std::string& category, const std::string& devId,
                                     VanyxTimerListSuccess success, VanyxFailureError failure);
  void getAllTimerGroupList(const std::string& devId, VanyxTimerListByTaskSuccess success, VanyxFailureError failure);
  // On success the cached device record of `devId` (when there is one) takes the new time-zone id.
  void updateTimerWithDeviceId(const std::string& devId, const std::string& timezoneId, VanyxSuccessID success,
                               VanyxFailureError failure);

  // Unified family. `actions` is the dictionary {"time", "dps"}; `status` false off, true on.
  void unite_addTimerWithBizId(const std::string& bizId, uint64_t bizType, const std::string& loops,
                               const std::string& categroy, bool status, const Value& actions, bool isAppPush,
                               const std::string& aliasName, VanyxSuccessID success, VanyxFailureError failure);
  // The two lists hand the cloud's result on as it came; VanyxSmartTimer post-processes it.
  void unite_getTimerListWithCategory(const std::string& category, const std::string& bizId, uint64_t bizType,
                                      VanyxSuccessID success, VanyxFailureError failure);
  void unite_getAllTimerListWithBizId(const std::string& bizId, uint64_t bizType, VanyxSuccessID success,
                                      VanyxFailureError failure);
  void unite_updateTimerWithTimerId(int64_t timerId, const std::string& bizId, uint64_t bizType,
                                    const std::string& loops, bool status, const Value& actions, bool isAppPush,
                                    const std::string& aliasName, VanyxSuccessID success, VanyxFailureError failure);
  void unite_updateTimerStatusWithTimerId(const std::string& timerId, const std::string& bizId, uint64_t bizType,
                                          bool status, VanyxSuccessID success, VanyxFailureError failure);
  // "ids" goes out as each id followed by a comma ("1,2,"); `updateType` as "status".
  void unite_updateTimerStatusWithTimerIds(const std::vector<std::string>& timerIds, const std::string& bizId,
                                           uint64_t bizType, int32_t updateType, VanyxSuccessID success,
                                           VanyxFailureError failure);
  // Removes by switching to kVanyxTimerStatusDelete.
  void unite_removeTimerStatusWithTimerId(const std::string& timerId, const std::string& bizId, uint64_t bizType,
                                          VanyxSuccessID success, VanyxFailureError failure);
  void unite_updateTimerCategoryStatus(const std::string& category, const std::string& bizId, uint64_t bizType,
                                       bool status, VanyxSuccessID success, VanyxFailureError failure);
  void unite_removeTimerCategoryStatusWithCategroy(const std::string& categroy, const std::string& bizId,
                                                   uint64_t bizType, VanyxSuccessID success,
                                                   VanyxFailureError failure);
  void unite_updateTimerCategoryStatusWithCategroy(const std::string& categroy, const std::string& bizId,
                                                   uint64_t bizType, uint64_t statusType, VanyxSuccessID success,
                                                   VanyxFailureError failure);

  // The target kind of an id ("device", "mesh", "device_group" or "mesh_group"), read from the caches now.
  std::string getDeviceTypeWithDeiceId(const std::string& deviceId) const;

  // The "ids" text of a status update: each id followed by a comma; "" for none.
  static std::string timerIdListText(const std::vector<std::string>& timerIds);

 private:
  // Sends one call; on success posts `notification` (when not empty) and then hands the result on.
  void send(std::string_view apiName, std::string_view version, Value postData, std::string_view notification,
            VanyxSuccessID success, VanyxFailureError failure);
};

}  // namespace vanyx
