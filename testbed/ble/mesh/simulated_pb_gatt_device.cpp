/*
 * Serves the provisioning side of an unprovisioned mesh device over GATT. The free functions add
 * the services and run one write through a SimulatedProvisioningDevice, notifying its answers, so
 * that any peripheral can use them; SimulatedPbGattDevice is a peripheral that does nothing more.
 * Services must be added before the peripheral publishes its database.
 */
#include "testbed/ble/mesh/simulated_pb_gatt_device.h"

#include "foundation/bytes.h"
#include "platform/bluetooth/ble_gatt.h"
#include "testbed/ble/mesh/mesh_adverts.h"

namespace vanyx::testbed {
namespace {

const BleUuid& pbService() {
  static const BleUuid uuid = BleUuid::from16(0x1827);
  return uuid;
}
const BleUuid& pbDataIn() {
  static const BleUuid uuid = BleUuid::from16(0x2ADB);
  return uuid;
}
const BleUuid& pbDataOut() {
  static const BleUuid uuid = BleUuid::from16(0x2ADC);
  return uuid;
}

SimulatedProvisioningDevice::Step pbStepOf(uint8_t type) {
  using Step = SimulatedProvisioningDevice::Step;
  switch (type) {
    case 0x00: return Step::invite;
    case 0x02: return Step::start;
    case 0x03: return Step::publicKey;
    case 0x05: return Step::confirmation;
    case 0x06: return Step::random;
    // Any type not listed counts as the data step, not only the data PDU itself.
    default: return Step::data;
  }
}

}  // namespace

void pbGattAddServices(SimulatedBlePeripheral& peripheral, const std::string& firmwareRevision) {
  peripheral.addService(pbService())
      .addCharacteristic(pbService(), pbDataIn(), kBlePropertyWriteWithoutResponse)
      .addCharacteristic(pbService(), pbDataOut(), kBlePropertyNotify)
      .addService(BleUuid::from16(0x180A))
      .addCharacteristic(BleUuid::from16(0x180A), BleUuid::from16(0x2A26), kBlePropertyRead,
                         Bytes(firmwareRevision.begin(), firmwareRevision.end()));
}

// Returns false when the write belongs to the step chosen for a drop; the caller must then drop
// the link. That check comes before receive, so the device never sees the PDU.
bool pbGattTake(SimulatedBlePeripheral& peripheral, SimulatedProvisioningDevice& device, const Bytes& v,
                std::optional<SimulatedProvisioningDevice::Step> dropAt) {
  // An empty write has no header byte to read, so it is ignored and the link stays up.
  if (v.empty()) return true;
  // The step of a whole PDU or of a first segment is its type byte.
  if (dropAt && ((v[0] >> 6) == 0 || (v[0] >> 6) == 1) && v.size() >= 2 && pbStepOf(v[1]) == *dropAt) return false;
  for (const auto& answer : device.receive(v)) {
    // The size includes the header byte, and 20 is what a notification holds at the default MTU of
    // 23.
    if (answer.size() <= 20) {
      peripheral.notify(pbService(), pbDataOut(), answer);
      continue;
    }
    // Longer than the link: SAR segments of 19 bytes after the header.
    const Bytes body(answer.begin() + 1, answer.end());
    // A 65-byte body goes out as 19, 19, 19 and 8 bytes with headers 0x43, 0x83, 0x83 and 0xC3.
    // The body has at least 20 bytes here, so the first piece is never the last.
    for (size_t from = 0; from < body.size(); from += 19) {
      const size_t to = std::min(body.size(), from + 19);
      const uint8_t sar = from == 0 ? 0x40 : to == body.size() ? 0xC0 : 0x80;
      Bytes piece{static_cast<uint8_t>(sar | 0x03)};
      vanyxsdk_appendBytes(piece, body.begin() + static_cast<ptrdiff_t>(from), body.begin() + static_cast<ptrdiff_t>(to));
      peripheral.notify(pbService(), pbDataOut(), piece);
    }
  }
  return true;
}

std::shared_ptr<SimulatedPbGattDevice> SimulatedPbGattDevice::create(VirtualAir& air, const Bytes& mac, uint16_t type,
                                                                     const std::string& productId, uint8_t elements,
                                                                     SimulatedProvisioningDevice::Faults faults,
                                                                     std::string firmwareRevision) {
  auto device = createAs<SimulatedPbGattDevice>(air);
  device->provisioning_ = std::make_shared<SimulatedProvisioningDevice>(elements, faults);
  pbGattAddServices(*device, firmwareRevision);
  device->publish();
  device->advertise(unprovisionedMeshAdvert(mac, type, productId));
  return device;
}

void SimulatedPbGattDevice::dropLinkAt(SimulatedProvisioningDevice::Step step) {
  std::lock_guard lock(pbMutex_);
  dropAt_ = step;
}

void SimulatedPbGattDevice::onWriteWithoutResponse(const VirtualGattRequest& request) {
  SimulatedBlePeripheral::onWriteWithoutResponse(request);
  if (request.characteristic != pbDataIn()) return;
  std::optional<SimulatedProvisioningDevice::Step> drop;
  {
    std::lock_guard lock(pbMutex_);
    // Copied under the lock, so pbMutex_ is not held while answers are notified or the link is
    // dropped.
    drop = dropAt_;
  }
  if (!pbGattTake(*this, *provisioning_, request.value, drop)) dropConnection();
}

}  // namespace vanyx::testbed
