// VanyxDeviceDpsCacheHelper: remembers, per device, the latest value and report time of each DP and
// rewrites a report that arrives out of order (older than what another channel already delivered).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sdk/user_notifications.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"
#include "device_model/records/device_model_hooks.h"

namespace vanyx {

inline constexpr std::string_view VanyxDeviceDpsCacheInfoKeyDpsValue = "VanyxDeviceDpsCacheInfoKeyDpsValue";
inline constexpr std::string_view VanyxDeviceDpsCacheInfoKeyDpsTime = "VanyxDeviceDpsCacheInfoKeyDpsTime";
inline constexpr std::string_view kNotificationGatewayRemoved = "kNotificationGatewayRemoved";

// Report times at or below this (the start of 2001, in ms) mean that no real time is known.
inline constexpr double kVanyxDpNoRealTimeLimit = 978307200000.0;

class VanyxDeviceDpsCacheHelper {
 public:
  // Reads the DP event configuration's `enable_dp_overwrite` once; on when there is no configuration.
  static VanyxDeviceDpsCacheHelper& sharedInstance();
  // `enableDpOverwrite`: the configuration's flag, none when there is no configuration.
  explicit VanyxDeviceDpsCacheHelper(std::optional<bool> enableDpOverwrite);
  VanyxDeviceDpsCacheHelper(const VanyxDeviceDpsCacheHelper&) = delete;
  VanyxDeviceDpsCacheHelper& operator=(const VanyxDeviceDpsCacheHelper&) = delete;

  bool enable_dp_overwrite() const { return enableDpOverwrite_; }

  // Corrects a report against the memory and updates the memory; answers the corrected report when a DP
  // was corrected, else none.
  std::optional<VanyxDeviceDpsCacheEntry> checkUpdateDevId(const std::string& devId, const Value& dps,
                                                           const Value& dpsTimes);
  std::optional<VanyxDeviceDpsCacheEntry> getCacheDps(const std::string& devId) const;
  void removeCacheDps(const std::string& devId);
  void clearAll();

 private:
  bool enableDpOverwrite_;
  mutable std::mutex lock_;
  std::unordered_map<std::string, VanyxDeviceDpsCacheEntry> dpsCaches_;
  ObserverToken logoutObserver_;
  ObserverToken gatewayRemovedObserver_;
};

}  // namespace vanyx
