// The domain and codes of the BLE device layers' errors, as a host branches on them (a stopped pairing's 100,
// an unknown uuid's 122): the umbrella header gives them without the makers of ble_device_error.h.
#pragma once

#include <cstdint>
#include <string_view>

namespace vanyx {

inline constexpr std::string_view kVanyxBLEErrorDomain = "com.ble.www";
// The message of the domain's 122: a command for a device without a link (refused, or ended by a drop).
inline constexpr std::string_view kVanyxBLEMsgNotConnect = "device is not connect";
// The Bluetooth check's failure: the phone's Bluetooth is not powered on (a pairing asked for before the radio
// reported "on", or one under way when it went off).
inline constexpr int64_t VanyxBLEErrorBluetoothNotOn = 114;
inline constexpr std::string_view kVanyxBLEMsgCheckFailure = "VANYX_BLE_CHECK_FAILURE";

// The codes that have a default message (codes 100-138; the rest of that range has the empty message).
enum VanyxBLEErrorCode : int64_t {
  VanyxBLEErrorConfigCancel = 100,
  VanyxBLEErrorConnect = 101,
  VanyxBLEErrorFindService = 102,
  VanyxBLEErrorCharacteristic = 103,
  VanyxBLEErrorQueryDeviceInfo = 104,
  VanyxBLEErrorPair = 105,
  VanyxBLEErrorTimeout = 106,
  VanyxBLEErrorDeviceInfoMissing = 122,
  VanyxBLEErrorNotifyOpen = 125,
  VanyxBLEErrorPublishQueryInfo = 131,
  VanyxBLEErrorPublishActiveInfo = 133,
  VanyxBLEErrorQueryDeviceInfoTimeout = 135,
  VanyxBLEErrorPairTimeout = 136,
  VanyxBLEErrorQueryInfoTimeout = 137,
  VanyxBLEErrorActiveInfoTimeout = 138,
  VanyxBLEErrorCommandFailed = 1501,
};

}  // namespace vanyx
