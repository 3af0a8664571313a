// BlePeripheralManager: the phone's peripheral role: advertising, and a GATT server whose services remote
// centrals read, write and subscribe to. Every event reaches the delegate on the serial executor given at
// creation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/error.h"
#include "platform/bluetooth/ble_advertisement_data.h"
#include "platform/bluetooth/ble_central_manager.h"
#include "platform/bluetooth/ble_gatt.h"

namespace vanyx {

class BlePeripheralManager;

// A remote central using the phone's GATT server.
struct BleCentralInfo {
  std::string identifier;                // upper-case UUID text
  size_t maximumUpdateValueLength = 20;  // the link's ATT MTU minus 3
};

// A read or write of a remote central that the owner answers with respond().
struct BleAttRequest {
  uint64_t id = 0;
  BleCentralInfo central;
  BleUuid serviceUuid;
  BleUuid characteristicUuid;
  size_t offset = 0;
  Bytes value;  // what a write carries
  // False for a write without response: the central expects no answer and respond() has none to give.
  bool needsResponse = true;
};

class BlePeripheralManagerDelegate {
 public:
  virtual ~BlePeripheralManagerDelegate() = default;
  virtual void peripheralManagerDidUpdateState(BlePeripheralManager&) {}
  // The answer to startAdvertising().
  virtual void peripheralManagerDidStartAdvertising(BlePeripheralManager&, const std::optional<VanyxError>&) {}
  // The answer to addService().
  virtual void peripheralManagerDidAddService(BlePeripheralManager&, const BleMutableService&,
                                              const std::optional<VanyxError>&) {}
  virtual void peripheralManagerDidReceiveRead(BlePeripheralManager&, const BleAttRequest&) {}
  // The requests of one write (one request for a plain write).
  virtual void peripheralManagerDidReceiveWrite(BlePeripheralManager&, const std::vector<BleAttRequest>&) {}
  virtual void peripheralManagerCentralDidSubscribe(BlePeripheralManager&, const BleCentralInfo&,
                                                    const BleUuid& /*service*/, const BleUuid& /*characteristic*/) {}
  virtual void peripheralManagerCentralDidUnsubscribe(BlePeripheralManager&, const BleCentralInfo&,
                                                      const BleUuid& /*service*/, const BleUuid& /*characteristic*/) {}
  // The central's link ended: its unanswered requests are gone and respond() no longer takes them.
  virtual void peripheralManagerCentralDidDisconnect(BlePeripheralManager&, const BleCentralInfo&) {}
};

class BlePeripheralManager {
 public:
  virtual ~BlePeripheralManager() = default;

  virtual BleManagerState state() const = 0;
  virtual bool isAdvertising() const = 0;
  virtual void setDelegate(std::weak_ptr<BlePeripheralManagerDelegate> delegate) = 0;

  // Advertises the payload until stopAdvertising() or a power-off; answered by DidStartAdvertising (an
  // error when not powered on or already advertising).
  virtual void startAdvertising(const BleAdvertisingPayload& payload) = 0;
  virtual void stopAdvertising() = 0;

  // Publishes a service; answered by DidAddService (an error for a fixed value on a writable or
  // notifying characteristic, or a service of that UUID this manager already published).
  virtual void addService(const BleMutableService& service) = 0;
  // Unpublishes the service of that UUID; no effect when there is none.
  virtual void removeService(const BleUuid& serviceUuid) = 0;
  virtual void removeAllServices() = 0;

  // Answers a request with an ATT result (kBleAttSuccess or an ATT error code) and, for a read, the value.
  // Answers false when no unanswered request has that id (each request is answered once).
  virtual bool respond(uint64_t requestId, int64_t attResult, const Bytes& value = {}) = 0;
  // Sends a value of a published characteristic to its subscribed centrals (those of `centralIdentifiers`
  // only, when given). Answers false when the characteristic is not published or Bluetooth is off.
  virtual bool updateValue(const Bytes& value, const BleUuid& serviceUuid, const BleUuid& characteristicUuid,
                           const std::optional<std::vector<std::string>>& centralIdentifiers = std::nullopt) = 0;
};

}  // namespace vanyx
