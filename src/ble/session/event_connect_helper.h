// VanyxBleEventConnectHelper: follows one connection attempt per device uuid (triggered, found, connecting,
// connected, going online, online or failed) and posts the timings of a completed attempt that the app asked
// for as one analytics event. It only observes: no connection waits on it or changes because of it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/error.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

// The analytics event of a connection attempt.
inline constexpr std::string_view kVanyxBleConnectAttemptEventId = "vanyx_rSV7M9LaUxL59SoTRJwUySBS96qHckfd";

// Stages of a connection attempt.
inline constexpr uint64_t kVanyxBLEConnectStageTriggered = 0;
inline constexpr uint64_t kVanyxBLEConnectStageFound = 100;
inline constexpr uint64_t kVanyxBLEConnectStageConnectStarted = 200;
inline constexpr uint64_t kVanyxBLEConnectStageLinkUp = 299;
inline constexpr uint64_t kVanyxBLEConnectStagePairStarted = 300;
inline constexpr uint64_t kVanyxBLEConnectStagePairDone = 399;

// Trigger sources: the manager's own connect records -1; only attempts that the app asked for (1 or more)
// are posted.
inline constexpr int64_t kVanyxBleConnectSourceManager = -1;
inline constexpr int64_t kVanyxBleConnectSourceApp = 1;

// One connection attempt. Dates are seconds since 1970, absent until the stage is reached.
struct VanyxBleEventConnectInfo {
  std::string devId;
  int64_t src = 0;
  std::string actId;
  std::vector<std::string> actIdArray;  // every action id that joined the attempt, in order
  std::string pid;
  std::string uuid;
  std::string peripheral_uuid;
  bool result = false;
  std::optional<VanyxError> error;
  uint64_t stage = kVanyxBLEConnectStageTriggered;
  bool isFindBeforeTrigger = false;
  std::optional<double> trigger_date, find_date, connect_start_date, connect_end_date, online_start_date,
      online_end_date;

  // The event's attributes; none when the device did not come online after the trigger (a failed attempt
  // included).
  std::optional<Value> buildEvent() const;
};

class VanyxBleEventConnectHelper {
 public:
  static VanyxBleEventConnectHelper& sharedInstance();

  // A connection was asked for. An attempt of the uuid that already has a trigger is joined: the app's first
  // trigger (src 1) of an attempt the manager started (src -1) takes it over with its action id; other
  // triggers only add their action id. With Bluetooth off the attempt fails at once (114, stage 0).
  void recordBleConnectEvent(const std::string& uuid, const std::string& devId, int64_t src, const std::string& actId,
                             const Value& extra);
  // The device was seen. An attempt that did not exist yet is marked as found before any trigger; the first
  // find is kept once the connection has started.
  void updateFoundWithUUID(const std::string& uuid, const std::string& peripheralUUID);
  // 200, 299, 300 and 399 stamp their date; 399 also completes the attempt. A uuid without an attempt, or
  // another stage, is ignored.
  void updateStage(uint64_t stage, const std::string& devId, const std::string& uuid);
  // The attempt failed: it ends without an event (it has no online time).
  void updateFailure(const VanyxError& error, uint64_t stage, const std::string& devId, const std::string& uuid);
  // The user logged out: every attempt is dropped.
  void logoutAction();

  // A copy of the attempt of a uuid, or none.
  std::optional<VanyxBleEventConnectInfo> eventOf(const std::string& uuid) const;
  void resetForTesting();

 private:
  VanyxBleEventConnectHelper();
  friend class NeverDestroyed<VanyxBleEventConnectHelper>;
  // Removes the attempt (the caller holds the lock) and hands it back for posting outside the lock.
  std::optional<VanyxBleEventConnectInfo> takeLocked(const std::string& uuid);
  static void report(const VanyxBleEventConnectInfo& info);

  mutable std::mutex lock_;
  std::map<std::string, VanyxBleEventConnectInfo> events_;
  ObserverToken logoutObserver_;
};

}  // namespace vanyx
