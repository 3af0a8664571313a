// SimulatedPbGattDevice: an unprovisioned SIG mesh device on the virtual radio. It advertises 1827 with its
// device UUID, serves the Mesh Provisioning Service (Data In 2ADB, Data Out 2ADC) through a
// SimulatedProvisioningDevice, cutting answers longer than the link into SAR segments, and the firmware
// revision 2A26 of Device Information 180A. It can drop the link when the phone's PDU of a step arrives.
#pragma once

#include <memory>
#include <optional>

#include "testbed/ble/mesh/simulated_provisioning_device.h"
#include "testbed/ble/simulated_ble_peripheral.h"

namespace vanyx::testbed {

class SimulatedPbGattDevice : public SimulatedBlePeripheral {
 public:
  static std::shared_ptr<SimulatedPbGattDevice> create(VirtualAir& air, const Bytes& mac, uint16_t type,
                                                       const std::string& productId, uint8_t elements = 1,
                                                       SimulatedProvisioningDevice::Faults faults = {},
                                                       std::string firmwareRevision = "ab12");
  SimulatedPbGattDevice() = default;

  SimulatedProvisioningDevice& provisioning() { return *provisioning_; }
  void dropLinkAt(SimulatedProvisioningDevice::Step step);

  void onWriteWithoutResponse(const VirtualGattRequest& request) override;

 private:
  std::shared_ptr<SimulatedProvisioningDevice> provisioning_;
  std::optional<SimulatedProvisioningDevice::Step> dropAt_;
  std::mutex pbMutex_;
};

}  // namespace vanyx::testbed
