// VanyxSmartActivatorDelegate: what the Wi-Fi pairing front tells the app. Every method is optional: the
// default bodies do nothing, and the front calls each one on the main queue. The front holds its delegate
// weakly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "pairing/pairing_models.h"

namespace vanyx {

class VanyxSmartActivator;
class VanyxSmartDeviceModel;

class VanyxSmartActivatorDelegate {
 public:
  virtual ~VanyxSmartActivatorDelegate() = default;

  // Results of steps 0, 3 and 4; a failed QR-code token; a device that could not join the router.
  virtual void activatorDidReceiveDevice(VanyxSmartActivator& /*activator*/,
                                         const std::shared_ptr<VanyxSmartDeviceModel>& /*device*/,
                                         const std::optional<VanyxError>& /*error*/) {}
  // Every result with its step (0 to 4; 41 and 42 from the 4G gateway driver).
  virtual void activatorDidReceiveDeviceStep(VanyxSmartActivator& /*activator*/,
                                             const std::shared_ptr<VanyxSmartDeviceModel>& /*device*/,
                                             uint64_t /*step*/, const std::optional<VanyxError>& /*error*/) {}
  // Results of steps 3 and 4: the device id and the mesh (the record's parentId) it belongs to.
  virtual void meshActivatorDidReceiveDeviceId(VanyxSmartActivator& /*activator*/, const std::string& /*devId*/,
                                               const std::string& /*meshId*/,
                                               const std::optional<VanyxError>& /*error*/) {}
  // A security-level device took the Wi-Fi data and waits for continueConfigSecurityLevelDevice().
  virtual void activatorDidPassWIFIToSecurityLevelDeviceWithUUID(VanyxSmartActivator& /*activator*/,
                                                                 const std::string& /*uuid*/) {}
  // The networks an AP+ device sees, or why they could not be read.
  virtual void activatorDidDiscoverWifiList(VanyxSmartActivator& /*activator*/,
                                            const std::vector<VanyxSmartPairingWiFiInfo>* /*list*/,
                                            const std::optional<VanyxError>& /*error*/) {}
  // The AP+ driver reported a device state error.
  virtual void deviceStateError(const VanyxError& /*error*/) {}
  // A gateway ready for pairing announced itself on the local network.
  virtual void activatorDidFindGatewayWithDeviceId(VanyxSmartActivator& /*activator*/, const std::string& /*gwId*/,
                                                   const std::string& /*productId*/) {}
  // The home new devices join. `activator` is null when the multi-device service asks. None: the front
  // keeps the home id it holds.
  virtual std::optional<int64_t> activatorGetHomeId(VanyxSmartActivator* /*activator*/) { return std::nullopt; }
};

}  // namespace vanyx
