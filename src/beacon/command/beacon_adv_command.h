// VanyxBeaconAdvCommand: the base of every phone-to-device beacon command (version 1 VanyxBCommand and
// quick-beacon VanyxBAdvQuickCommand), and the DP encoding both generations use to fill their parameters.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/bytes.h"
#include "foundation/value.h"
#include "platform/bluetooth/ble_advertisement_data.h"

namespace vanyx {

class VanyxSmartDeviceModel;
class VanyxSmartSchemaModel;

// Beacon DP type codes on the wire.
enum VanyxBeaconDpType : uint8_t {
  VanyxBeaconDpTypeRaw = 0,
  VanyxBeaconDpTypeBool = 1,
  VanyxBeaconDpTypeValue = 2,
  VanyxBeaconDpTypeString = 3,
  VanyxBeaconDpTypeEnum = 4,
  VanyxBeaconDpTypeBitmap = 5,
};

// Parameter block lengths: 9 bytes in a version 1 command, 16 in a quick-beacon command.
inline constexpr uint32_t kVanyxBeaconV1ParamsLength = 9;
inline constexpr uint32_t kVanyxBeaconQuickParamsLength = 16;

class VanyxBeaconAdvCommand {
 public:
  virtual ~VanyxBeaconAdvCommand() = default;

  // What the phone advertises for this command; none when it cannot be built. The base answers an empty
  // advertisement.
  virtual std::optional<BleAdvertisementData> assembledAdverstingDict() { return BleAdvertisementData{}; }
  // Whether the command is complete; the base answers true.
  virtual bool isValidCommand() const { return true; }

  // DP encoding. A DP in the long form is id, type, length, value; in the short form id, one byte (type in
  // the high, length in the low nibble), value.

  // One DP in the long form, at most `maxLen` bytes; none (and a log line) for a DP that cannot be
  // encoded: a schema id below 1, an unknown schema or property type, a bitmap outside its bits, a string
  // or raw DP without bytes.
  static std::optional<Bytes> paramsFromDpValue(const Value& value, const VanyxSmartSchemaModel& schema,
                                                uint32_t maxLen);
  // The DPs of `dps` in the order of the device's schema list, each encoded (long form, or short form when
  // `typeLenUseOneByte`), joined and cut or zero-filled to exactly `maxLen` bytes; DPs that cannot be
  // encoded are left out. None only when `dps` is not a dictionary.
  static std::optional<Bytes> _paramsFromDps(const Value& dps, const VanyxSmartDeviceModel& device, uint32_t maxLen,
                                             bool typeLenUseOneByte);
  // The version 1 block: 9 bytes, long form.
  static std::optional<Bytes> paramsFromDps(const Value& dps, const VanyxSmartDeviceModel& device);
  // The quick-beacon block: 16 bytes, short form.
  static std::optional<Bytes> paramsByBeacon2FromDps(const Value& dps, const VanyxSmartDeviceModel& device);
};

}  // namespace vanyx
