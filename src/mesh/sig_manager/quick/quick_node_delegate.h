// What the quick-provisioning link reports to the one who runs the batches (the quick activator): the link
// coming up or failing, a device found at its current address, one device failed, and the end of a batch
// with its provisioned devices. Every operation is optional (empty default).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"

// Failures of one device of a batch, and of the quick link, are in kVanyxMeshNodeErrorDomain
// ("com.vanyx.meshnode").

namespace vanyx {

struct VanyxSmartSIGMeshDiscoverDeviceInfo;

class ProvisionedMeshNodeQuickDelegate {
 public:
  virtual ~ProvisionedMeshNodeQuickDelegate() = default;
  virtual void nodeWithQuickProvisionFailure(const std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>& /*device*/,
                                             const VanyxError& /*error*/) {}
  // The batch ended; `devices` holds its provisioned devices.
  virtual void nodeWithQuickProvisionCompleted(
      const std::vector<std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>>& /*devices*/) {}
  // Step 0 found a device: its current address (4 hex digits) and MAC.
  virtual void configLocalAddress(const std::string& /*address*/, const std::string& /*mac*/) {}
  virtual void nodeWithQuickSwitchConnectDeviceWithError(const VanyxError& /*error*/) {}
  // The link to the device is up (or was still up from the previous batch).
  virtual void nodeWithQuickConnectSuccess() {}
};

}  // namespace vanyx
