// VanyxSmartDeviceOTAModel: the cloud's per-device firmware-update record. The core cache keeps it by
// device id; it answers the Bluetooth capability questions of firmware update, gateway binding and BLE
// handling from its hexadecimal capability text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/model.h"

namespace vanyx {

// gwBTSubDevOtaCap: which kinds of BLE sub-device the gateway can update (none when the cloud sent none).
// The two times are when the cloud and the local link last changed the device's online state, in ms.
#define VANYX_DEVICE_OTA_MODEL_PROPERTIES(X)                                              \
  X(std::string, devId, setDevId, Any)                                                   \
  X(uint64_t, otaUpgradeStatus, setOtaUpgradeStatus, Any)                                \
  X(std::string, beaconCategory, setBeaconCategory, Any)                                 \
  X(std::string, beaconKey, setBeaconKey, Any)                                           \
  X(std::string, bluetoothCapability, setBluetoothCapability, Any)                       \
  X(std::optional<uint64_t>, gwBTSubDevOtaCap, setGwBTSubDevOtaCap, Any)                 \
  X(bool, zigbeeInstallCode, setZigbeeInstallCode, Any)                                  \
  X(double, cloudConnectLastUpdateTime, setCloudConnectLastUpdateTime, Any)              \
  X(double, localConnectLastUpdateTime, setLocalConnectLastUpdateTime, Any)

class VanyxSmartDeviceOTAModel : public VanyxModel<VanyxSmartDeviceOTAModel> {
 public:
  VANYX_DEVICE_OTA_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)

  static const ModelSchema<VanyxSmartDeviceOTAModel>& modelSchema();

  // Bit (index modulo 64) of `bluetoothCapability`; false for an empty capability text.
  bool deviceCapabilitySupport(int64_t index) const;
  bool bluetoothCapabilityOfIndex(int64_t index) const { return deviceCapabilitySupport(index); }
  // Bit (index modulo 64) of the value of the hexadecimal text `hex`; false for empty text.
  static bool bleCapabilityIsSupport(int64_t index, std::string_view hex);
  // The decimal text of the hexadecimal text's value, read as an unsigned 32-bit number (so bits 32 and
  // above of a capability read as unset); none for empty text.
  static std::optional<std::string> numberWithHexString(std::string_view hex);
  // Whether the gateway can update a BLE sub-device of `deviceType`: beacon (13) bit 3, SIG mesh node (12)
  // bit 1, BLE (1) bit 0 of gwBTSubDevOtaCap; false for other types and without gwBTSubDevOtaCap.
  bool isGatewaySubDevOTASupported(uint64_t deviceType) const;
  // From capability bits 11 and 12: 0 when bit 12 is set, 1 when only bit 11 is, 2 when neither is.
  uint64_t blueConnectivitySupport() const;
};

}  // namespace vanyx
