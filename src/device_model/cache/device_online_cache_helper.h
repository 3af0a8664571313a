// VanyxDeviceOnlineCacheHelper: remembers, per device, the last cloud online state with its change time and
// source, refuses a cloud online message older than what is known, and reports the devices that this phone
// reaches locally (BLE or mesh) to the cloud in batches.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cloud_api/smart_request.h"
#include "foundation/delayed_calls.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

inline constexpr std::string_view VanyxDeviceOnlineCacheInfoKeyOnlineValue = "VanyxDeviceOnlineCacheInfoKeyOnlineValue";
inline constexpr std::string_view VanyxDeviceOnlineCacheInfoKeyChangedTime = "VanyxDeviceOnlineCacheInfoKeyChangedTime";
inline constexpr std::string_view VanyxDeviceOnlineCacheInfoKeyChangeSource = "VanyxDeviceOnlineCacheInfoKeyChangeSource";

// Sources of a cloud online state: an online message from the cloud, or a model's own correction.
inline constexpr uint64_t kVanyxOnlineSourceCloudMessage = 1;
inline constexpr uint64_t kVanyxOnlineSourceModelCorrection = 2;

// The cloud API that learns which devices this phone reaches locally.
inline constexpr std::string_view kVanyxLocalConnectReportApi = "m.wenra.device.local.connect.status.report";
inline constexpr size_t kVanyxLocalConnectReportSlice = 50;

// One remembered cloud online state.
struct VanyxDeviceOnlineCacheEntry {
  bool online = false;
  double changedTime = 0;  // ms since 1970, as the caller gave it
  uint64_t source = 0;
  bool operator==(const VanyxDeviceOnlineCacheEntry&) const = default;
  // The dictionary form with the three VanyxDeviceOnlineCacheInfoKey... keys.
  Value toDictionary() const;
};

class VanyxDeviceOnlineCacheHelper {
 public:
  // Reads the DP event configuration's `enable_online_overwrite` and `enable_connect_report` once (both off
  // without a configuration).
  static VanyxDeviceOnlineCacheHelper& sharedInstance();
  VanyxDeviceOnlineCacheHelper(bool enableOnlineOverwrite, bool enableConnectReport);
  VanyxDeviceOnlineCacheHelper(const VanyxDeviceOnlineCacheHelper&) = delete;
  VanyxDeviceOnlineCacheHelper& operator=(const VanyxDeviceOnlineCacheHelper&) = delete;

  bool enable_online_overwrite() const { return enableOnlineOverwrite_; }
  bool enable_connect_report() const { return enableConnectReport_; }

  // Judges a cloud online state (time in ms). Answers the remembered state when the message must be dropped
  // (it is older, or as old as a state from a cloud message, and says otherwise); none when the caller
  // applies it, in which case it is remembered. Times below 978307200 and empty ids are never judged.
  std::optional<VanyxDeviceOnlineCacheEntry> checkUpdateDevId(const std::string& devId, bool cloudOnline,
                                                              double changedTime, uint64_t source);
  std::optional<VanyxDeviceOnlineCacheEntry> getCacheOnline(const std::string& devId) const;

  // Queues a device this phone reaches locally for the cloud report (once per device until it is forgotten).
  // Each new id pushes the batch back by one second; a batch goes out in calls of at most 50 ids. Hops onto
  // the main queue when called elsewhere.
  void reportConnectDevId(const std::string& devId);
  bool hasReport(const std::string& devId) const;
  // Ids waiting for the report / acknowledged by the cloud (for diagnostics and tests).
  std::vector<std::string> waitingReportIds() const;
  std::vector<std::string> finishedReportIds() const;

  // Forgets one device (entry and report state) / every device.
  void removeCacheOnlineAndReport(const std::string& devId);
  void clearAll();

 private:
  void enqueueReport(const std::string& devId);
  void batchReportLocalConnect();
  void requestReportLocalConnect(std::vector<std::string> ids);

  const bool enableOnlineOverwrite_;
  const bool enableConnectReport_;
  mutable std::mutex lock_;  // guards onlineCaches_
  std::unordered_map<std::string, VanyxDeviceOnlineCacheEntry> onlineCaches_;
  // The report sets live apart so that a cloud answer arriving after this object is gone touches nothing.
  struct ReportState {
    std::mutex lockForReport;  // guards the two sets
    std::set<std::string> finishReportSet;
    std::set<std::string> waitReportSet;
  };
  std::shared_ptr<ReportState> report_ = std::make_shared<ReportState>();
  std::shared_ptr<VanyxSmartRequest> request_;
  ObserverToken logoutObserver_;
  ObserverToken gatewayRemovedObserver_;
  DelayedCalls delayed_;  // the pending batch; last member, so its calls end before the rest goes
};

}  // namespace vanyx
