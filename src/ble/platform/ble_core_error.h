// Errors of the Bluetooth wrapper layer ("CoreBLEErrorDomain") and the names every BLE feature shares:
// agent keys and the Bluetooth power-state notification.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/error.h"
#include "foundation/log_modules.h"

namespace vanyx {

inline constexpr std::string_view kCoreBLEErrorDomain = "CoreBLEErrorDomain";

enum CoreBLEErrorCode : int64_t {
  kCoreBLEErrorSetupDiscoveryFailed = 398,  // service or characteristic lookup failed while connecting
  kCoreBLEErrorPeripheralMissing = 399,     // the peripheral or its platform peripheral is missing
  kCoreBLEErrorConnectTimeout = 400,
  kCoreBLEErrorNotConnected = 401,  // read, write or discovery on a peripheral that is not connected
  kCoreBLEErrorWriteFailed = 403,
  kCoreBLEErrorReadFailed = 404,
  kCoreBLEErrorNotifyFailed = 405,  // notify on a disconnected peripheral, or an update that carried an error
  kCoreBLEErrorDisconnectTimeout = 410,
  kCoreBLEErrorConnectTargetMissing = 440,
  kCoreBLEErrorPoweredOff = 450,
};

inline VanyxError makeCoreBLEError(CoreBLEErrorCode code) {
  return VanyxError(std::string(kCoreBLEErrorDomain), code, "CoreBLE error " + std::to_string(code));
}

// Posted on every power-state change of a central manager, with a boolean "powered on" as its object.
inline constexpr std::string_view kNotificationUpdateBluetoothState = "kNotificationUpdateBluetoothState";

// Agent keys: one shared central manager each.
inline constexpr std::string_view Vanyx_BLE_AGENT_SIGEL_BLE = "BLE_SIGEL";
inline constexpr std::string_view Vanyx_BLE_AGENT_BLE_MESH = "BLE_MESH";
inline constexpr std::string_view Vanyx_BLE_AGENT_SIG_MESH = "SIG_MESH";
inline constexpr std::string_view Vanyx_BLE_AGENT_BLE_BEACON = "BLE_BEACON";
inline constexpr std::string_view Vanyx_BLE_AGENT_BLE_MATTER = "BLE_MATTER";
inline constexpr std::string_view Vanyx_BLE_AGENT_BLE_BEACON_MESH = "BEACON_MESH";

}  // namespace vanyx
