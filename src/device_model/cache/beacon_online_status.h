// VanyxBeaconOnlineStatus: the process-wide table of beacon devices seen advertising. Every change is
// announced with "kNotificationDeviceOnlineUpdate" and then "kNotificationGatewayInfoUpdate".
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "foundation/value.h"

namespace vanyx {

class VanyxBeaconOnlineStatus {
 public:
  static VanyxBeaconOnlineStatus& sharedInstance();
  VanyxBeaconOnlineStatus() = default;
  VanyxBeaconOnlineStatus(const VanyxBeaconOnlineStatus&) = delete;
  VanyxBeaconOnlineStatus& operator=(const VanyxBeaconOnlineStatus&) = delete;

  // Sets one device's flag / every known device's flag; announces each device whose flag changed.
  void updateBeaconOnlineStatusWithDevId(const std::string& devId, bool status);
  void updateAllBeaconOnlineStatus(bool status);

  // False unless the cached model supports capability bit 21; then true for a virtual device (gwType "v"),
  // else the recorded flag (false when none is recorded). A question never adds an entry to the table.
  bool isOnline(const std::string& devId) const;
  // The cached model's isWifiOnline (false when uncached).
  bool isBeaconCloudOnline(const std::string& devId) const;

  Value beaconList() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, bool> beaconList_;
};

}  // namespace vanyx
