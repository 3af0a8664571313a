// VanyxBLEOtaReportService: reports one BLE firmware update to the cloud through the firmware requests of the
// update centre: the upgrade status, the progress every 15 s while status 2 is followed (a timer on the main
// queue, the progress read from "kNotificationBLEUpgradeProgressInfo"), and the new version. One instance per
// update; its holders are the transfer's completion blocks, and its timers refer to it weakly, so a released
// service stops the progress chain. The reports of one instance reach the cloud one at a time, in the order
// they were made: a report goes out once the cloud answered the one before, so a failure reported right after
// "upgrading" is never overtaken by it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/blocks.h"
#include "foundation/delayed_calls.h"
#include "foundation/notification_center.h"

namespace vanyx {

class VanyxDeviceFirmwareRequests;

inline constexpr double kVanyxBLEOtaProgressReportInterval = 15.0;
// Upgrade status values sent to the cloud.
inline constexpr uint64_t kVanyxBLEOtaUpgradeStatusUpgrading = 2;
inline constexpr uint64_t kVanyxBLEOtaUpgradeStatusFailed = 4;

class VanyxBLEOtaReportService : public std::enable_shared_from_this<VanyxBLEOtaReportService> {
 public:
  static std::shared_ptr<VanyxBLEOtaReportService> create();
  ~VanyxBLEOtaReportService();

  // Reports `upgradeStatus` ("vanyx.m.device.upgrade.status.update" 1.0). Fails with 407 "param error" without
  // a device id, with channel 0 or status 0 (nothing else happens then). Status 2 starts following the progress
  // (first report 15 s later), status 4 stops it. Either block may be empty.
  void updateDeviceStatusWithDevId(const std::string& devId, int64_t channel, uint64_t upgradeStatus,
                                   VanyxSuccessHandler success, VanyxFailureError failure);
  // Stops following and reports the version ("vanyx.m.device.version.update" 4.2); 407 without a device id, with
  // channel 0 or an empty version.
  void updateDeviceVersionWithDevId(const std::string& devId, int64_t channel, const std::string& version,
                                    VanyxSuccessHandler success, VanyxFailureError failure);
  // Stops following the progress: no report after this.
  void stopReport();
  // Reports the progress followed, capped at 99, and schedules the next report (main queue).
  void progressUpdate();
  // The progress notification's handler.
  void upgradeProgress(const Notification& notification);

  uint64_t status() const;
  int64_t progress() const;
  bool following() const;

 private:
  VanyxBLEOtaReportService() = default;
  // One cloud request of the report chain: it sends and calls `done` once the cloud answered.
  using Post = std::function<void(const std::shared_ptr<VanyxDeviceFirmwareRequests>& service,
                                  std::function<void()> done)>;

  std::shared_ptr<VanyxDeviceFirmwareRequests> firmwareService();
  void scheduleProgress();
  // Sends `post` after every post made before it was answered; `unavailable` instead when there is no firmware
  // service. The chain holds the service until its last post was answered.
  void enqueuePost(Post post, std::function<void()> unavailable);
  void sendNextPost();

  mutable std::mutex mutex_;
  uint64_t status_ = 0;
  std::string devId_;
  int64_t channel_ = 0;
  int64_t progress_ = 0;
  std::shared_ptr<VanyxDeviceFirmwareRequests> firmwareService_;
  ObserverToken progressObserver_;
  DelayedCalls timers_;
  std::deque<Post> posts_;  // Waiting for the post in flight to be answered.
  bool posting_ = false;    // A post is in flight.
};

}  // namespace vanyx
