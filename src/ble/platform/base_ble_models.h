// The value records and errors of the app-facing Bluetooth kit (the generic central and the GATT server):
// a seen device, a discovered service and characteristic, and the "com.vanyx.baseble" error domain.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/error.h"
#include "platform/bluetooth/ble_advertisement_data.h"
#include "platform/bluetooth/ble_gatt.h"
#include "platform/bluetooth/ble_peripheral.h"

namespace vanyx {

inline constexpr std::string_view kVanyxBaseBLEErrorDomain = "com.vanyx.baseble";

enum VanyxBaseBLEErrorCode : int64_t {
  kBaseBLEErrorNotFound = -1,  // service or characteristic not among the discovered ones
  kBaseBLEErrorPoweredOff = 10001,
  kBaseBLEErrorUnknownDevice = 10002,
  kBaseBLEErrorConnectFailed = 10003,
  kBaseBLEErrorNoService = 10004,
  kBaseBLEErrorNoCharacteristic = 10005,
  kBaseBLEErrorNotConnected = 10006,
  kBaseBLEErrorUnsupportedRequest = 10007,
  kBaseBLEErrorPlatform = 10008,
  kBaseBLEErrorTimeout = 10012,
  kBaseBLEErrorNoDeviceId = 10013,
};

inline VanyxError makeBaseBLEError(int64_t code, std::string message) {
  return VanyxError(std::string(kVanyxBaseBLEErrorDomain), code, std::move(message));
}

// One device seen by the generic central.
struct VanyxBaseBLEPeripheral {
  std::shared_ptr<BlePeripheral> peripheral;
  std::string name;
  std::string deviceId;  // the platform identifier
  std::optional<int> rssi;
  BleAdvertisementData advertisementData;  // of the first sighting
  std::vector<std::string> serviceUUIDs;   // advertised services (else the service data's UUIDs), platform text
  std::vector<std::pair<BleUuid, Bytes>> serviceData;
  std::optional<std::string> localName;
  bool connectable = false;
  std::optional<Bytes> manufacturerData;

  // A record of the peripheral and, when given, its advertisement.
  static VanyxBaseBLEPeripheral initWithCBPeripheral(const std::shared_ptr<BlePeripheral>& peripheral,
                                                     const std::optional<BleAdvertisementData>& advertisement);
  // Refreshes from the same peripheral (other identifiers are ignored); the first advertisement stays.
  void updatePeripheral(const std::shared_ptr<BlePeripheral>& peripheral,
                        const std::optional<BleAdvertisementData>& advertisement);
};

struct VanyxBaseBLEService {
  std::string uuid;  // platform text form ("FD50")
  bool isPrimary = true;
  static VanyxBaseBLEService initWithCBService(const BleService& service);
};

struct VanyxBaseBLECharacteristics {
  std::string uuid;
  bool read = false;
  bool writeNoResponse = false;
  bool write = false;
  bool notify = false;
  bool indicate = false;
  bool writeDefault = false;  // write without the no-response form
  static VanyxBaseBLECharacteristics initWithCharacterics(const BleCharacteristic& characteristic);
};

}  // namespace vanyx
