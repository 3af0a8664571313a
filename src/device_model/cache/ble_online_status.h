// VanyxBLEOnlineStatus: the process-wide table of devices this phone reaches over BLE: per device whether it
// is connected, seen by its beacon advertising, or reached through a BLE slave link. Every change is
// announced with "kNotificationDeviceOnlineUpdate" and then "kNotificationGatewayInfoUpdate".
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;

class VanyxBLEOnlineStatus {
 public:
  static VanyxBLEOnlineStatus& sharedInstance();
  VanyxBLEOnlineStatus() = default;
  VanyxBLEOnlineStatus(const VanyxBLEOnlineStatus&) = delete;
  VanyxBLEOnlineStatus& operator=(const VanyxBLEOnlineStatus&) = delete;

  // Set a device's connected / beacon / slave flag. A true flag also queues the device for the cloud's
  // local-connection report. Announces only a change.
  void updateBLEOnlineStatusWithDevId(const std::string& devId, bool status);
  void updateBLEBeaconOnlineStatusWithDevId(const std::string& devId, bool status);
  void updateBleSlaveOnlineStatusWithDevId(const std::string& devId, bool status);

  // Any of the three flags; without an entry, whether the device is virtual (gwType "v"). isOnline looks the
  // model up in the core cache (an uncached device without entry answers false).
  bool isOnline(const std::string& devId) const;
  bool onlineStatus(const VanyxSmartDeviceModel& model) const;
  bool onlinStatusOfBleBeaconOnline(const VanyxSmartDeviceModel& model) const;
  bool onlinStatusOfBleSlaveOnline(const VanyxSmartDeviceModel& model) const;
  // The model's isWifiOnline (by id: of the cached model, false when uncached).
  bool bLECloudOnlineStatus(const VanyxSmartDeviceModel& model) const;
  bool isBLECloudOnline(const std::string& devId) const;

  // The table as a dictionary (device id to entry); setBleList(null) empties it, as the BLE manager does at
  // logout and when Bluetooth is off.
  Value bleList() const;
  void setBleList(const Value& list);

 private:
  void updateFlag(const std::string& devId, const char* flag, bool status);
  Value entryOf(const std::string& devId) const;  // null when none

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Value> bleList_;
};

}  // namespace vanyx
