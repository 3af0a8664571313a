// BlePeripheral: a central's handle on one remote peripheral, and the delegate that hears its GATT answers.
// Every event of one peripheral reaches its delegate on the executor of the central manager that made the
// handle, in the order the peripheral produced them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/error.h"
#include "platform/bluetooth/ble_gatt.h"
#include "platform/bluetooth/ble_uuid.h"

namespace vanyx {

class BlePeripheral;

enum class BlePeripheralState { disconnected = 0, connecting = 1, connected = 2, disconnecting = 3 };

// Events of one peripheral; every method is optional. An error of none means success.
class BlePeripheralDelegate {
 public:
  virtual ~BlePeripheralDelegate() = default;
  // Service discovery ended; the found services are in services().
  virtual void peripheralDidDiscoverServices(const std::shared_ptr<BlePeripheral>&, const std::optional<VanyxError>&) {}
  // Characteristic discovery of `service` ended; the found ones are in its characteristics().
  virtual void peripheralDidDiscoverCharacteristics(const std::shared_ptr<BlePeripheral>&,
                                                    const std::shared_ptr<BleService>&,
                                                    const std::optional<VanyxError>&) {}
  // The answer to readValue(): the value read, or the error (ATT errors in kBleAttErrorDomain).
  virtual void peripheralDidReadValue(const std::shared_ptr<BlePeripheral>&, const std::shared_ptr<BleCharacteristic>&,
                                      const Bytes&, const std::optional<VanyxError>&) {}
  // A notification or indication the peripheral sent; never the answer to a read.
  virtual void peripheralDidUpdateValue(const std::shared_ptr<BlePeripheral>&,
                                        const std::shared_ptr<BleCharacteristic>&, const Bytes&) {}
  // The answer to a write with response.
  virtual void peripheralDidWriteValue(const std::shared_ptr<BlePeripheral>&, const std::shared_ptr<BleCharacteristic>&,
                                       const std::optional<VanyxError>&) {}
  // The answer to setNotifyValue(); on success the characteristic's isNotifying() tells the new state.
  virtual void peripheralDidUpdateNotificationState(const std::shared_ptr<BlePeripheral>&,
                                                    const std::shared_ptr<BleCharacteristic>&,
                                                    const std::optional<VanyxError>&) {}
  virtual void peripheralDidReadRSSI(const std::shared_ptr<BlePeripheral>&, int, const std::optional<VanyxError>&) {}
  // canSendWriteWithoutResponse() has become true again after it was false.
  virtual void peripheralIsReadyToSendWriteWithoutResponse(const std::shared_ptr<BlePeripheral>&) {}
  // The peripheral changed its GATT database: these services are gone from services() and must be
  // discovered again.
  virtual void peripheralDidModifyServices(const std::shared_ptr<BlePeripheral>&,
                                           const std::vector<std::shared_ptr<BleService>>&) {}
};

class BlePeripheral {
 public:
  virtual ~BlePeripheral() = default;

  // The platform's identifier of the peripheral: a UUID in upper-case dashed text, stable for the device.
  virtual std::string identifier() const = 0;
  // The device name, or its advertised local name, when known.
  virtual std::optional<std::string> name() const = 0;
  // Follows the latest connect or cancel asked of this handle: connecting from the moment a connect is
  // asked, and never set back by late events of an earlier link. "Disconnected" therefore means no link
  // and no connect of this handle is pending, which the central's disconnect relies on.
  virtual BlePeripheralState state() const = 0;
  // The longest value one write of that type may carry: for writes without response the negotiated
  // ATT MTU minus 3 (20 before a connection); for writes with response the longest long write.
  virtual size_t maximumWriteValueLength(BleWriteType type) const = 0;
  // False while the link's buffer for writes without response is full; a write then is dropped.
  // peripheralIsReadyToSendWriteWithoutResponse tells when it is true again.
  virtual bool canSendWriteWithoutResponse() const = 0;
  // The services found so far, in the peripheral's order.
  virtual std::vector<std::shared_ptr<BleService>> services() const = 0;

  // The delegate is held weakly.
  virtual void setDelegate(std::weak_ptr<BlePeripheralDelegate> delegate) = 0;

  // Each request below is answered exactly once through the delegate, with an error when the peripheral
  // is not connected or the link drops first. GATT requests are answered in the order they were made.
  // No filter: every service (characteristic).
  virtual void discoverServices(std::optional<std::vector<BleUuid>> filter = std::nullopt) = 0;
  virtual void discoverCharacteristics(const std::shared_ptr<BleService>& service,
                                       std::optional<std::vector<BleUuid>> filter = std::nullopt) = 0;
  virtual void readValue(const std::shared_ptr<BleCharacteristic>& characteristic) = 0;
  // A write without response has no answer; it is dropped when not connected, when
  // canSendWriteWithoutResponse() is false or when longer than the maximum write length.
  virtual void writeValue(const Bytes& value, const std::shared_ptr<BleCharacteristic>& characteristic,
                          BleWriteType type) = 0;
  // Switches notifications (or indications, whichever the characteristic offers) on or off.
  virtual void setNotifyValue(bool on, const std::shared_ptr<BleCharacteristic>& characteristic) = 0;
  virtual void readRSSI() = 0;
};

}  // namespace vanyx
