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

// The PB-GATT side of one write of the phone on Data In: hands it to `device` and notifies the answers on
// Data Out, cut into SAR segments when longer than the link. Answers false, doing nothing, when the write
// opens the step `dropAt` (the caller then drops the link).
bool pbGattTake(SimulatedBlePeripheral& peripheral, SimulatedProvisioningDevice& device, const Bytes& write,
                std::optional<SimulatedProvisioningDevice::Step> dropAt);
// Adds Mesh Provisioning (1827: 2ADB, 2ADC) and Device Information (180A: 2A26) to a database.
void pbGattAddServices(SimulatedBlePeripheral& peripheral, const std::string& firmwareRevision);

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
