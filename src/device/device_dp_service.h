// VanyxDeviceDpService: the DP values most recently written into cached device records, each with the
// moment it was stored, so that a cloud refresh of a BLE device does not undo a value written less than
// three seconds earlier.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;

// One stored DP: {DP id: value} and the time of storing in seconds since 1970.
struct VanyxDeviceDpServiceModel {
  Value dps;
  double dpsTime = 0;
};

class VanyxDeviceDpService {
 public:
  static VanyxDeviceDpService& sharedInstance();
  VanyxDeviceDpService() = default;
  VanyxDeviceDpService(const VanyxDeviceDpService&) = delete;
  VanyxDeviceDpService& operator=(const VanyxDeviceDpService&) = delete;

  // Stores each DP of `dps` (a dictionary; anything else stores nothing) for the device, with the current
  // time, replacing an earlier entry of the same DP.
  void saveDpsWithDevId(const std::string& devId, const Value& dps);

  // The DPs that a freshly built record should carry: for a BLE device (deviceType 1), values stored less
  // than 3 s ago are written over the record's DPs (and the record is updated in place); older entries of
  // that device are dropped. Other devices, and devices with nothing stored, keep their DPs unchanged.
  Value filterServerBleDps(VanyxSmartDeviceModel& model);

  // Forgets everything (at sign-out: the values belong to the signed-out user's devices).
  void clear();

  // The entries stored for a device (for tests).
  std::map<std::string, VanyxDeviceDpServiceModel> entries(const std::string& devId) const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::map<std::string, VanyxDeviceDpServiceModel>> devIdListDic_;
};

}  // namespace vanyx
