// The device object's cloud operations that pairing needs (a device's record, a gateway sub-device's record
// and the gateway's list, the phone's location to a device), over the device service, until the device
// object offers them itself. Every block runs on the main queue, after the device cache has stored what the
// call brought, so that a cache read in the block finds it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "foundation/blocks.h"
#include "foundation/executor.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;

class VanyxPairingDeviceSync {
 public:
  using ModelSuccess = std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)>;

  // The device's record from the cloud into the device cache. The home asked ("gid") is userInfo's "gid"
  // when 1 or more, else the cached device's home when 1 or more; a record without home gets that home.
  static void syncDeviceInfoWithDevId(const std::string& devId, const Value& userInfo, ModelSuccess success,
                                      VanyxFailureError failure);
  // A gateway sub-device's record from the cloud into the device cache.
  static void syncSubDeviceInfoWithGatewayId(const std::string& gwId, const std::string& devId, ModelSuccess success,
                                             VanyxFailureError failure);
  // The gateway's sub-device list from the cloud into the caches; no result.
  static void getSubDeviceListFromCloud(const std::string& gwId);
  // Sends the phone's location for the device; no result.
  static void syncLocationToDevice(const std::string& devId);
  // Runs `task` on the main queue once every device-cache write queued before the call has run.
  static void afterDeviceCacheWrites(Task task);
};

}  // namespace vanyx
