// VanyxBLEDevInfoInterpreter: turns an advertisement of our own devices into a VanyxBLEAdvModel (layouts
// Classic, Plus, Classic dual mode and Security versions 2 to 4, and the bleType rule), and parses the
// device-information replies of a connected device. Class methods only, no state, any thread. Every parser
// answers none for input it cannot read; nothing is read past the bytes given.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ble/frame/scan/ble_adv_model.h"
#include "ble/frame/scan/dev_info_models.h"
#include "foundation/bytes.h"
#include "platform/bluetooth/ble_advertisement_data.h"

namespace vanyx {

// Manufacturer-data marks (first two bytes) of the advertisement kinds.
inline constexpr uint16_t kVanyxAdvMarkClassicUnbound = 0x0259;
inline constexpr uint16_t kVanyxAdvMarkClassicBound = 0x8259;
inline constexpr uint16_t kVanyxAdvMarkPlusUnbound = 0x0269;
inline constexpr uint16_t kVanyxAdvMarkPlusBound = 0x8269;
inline constexpr uint16_t kVanyxAdvMarkDualModeUnbound = 0x0459;
inline constexpr uint16_t kVanyxAdvMarkDualModeBound = 0x8459;
inline constexpr uint16_t kVanyxAdvMarkSecurity = 0x5902;
inline constexpr uint16_t kVanyxAdvMarkSecurityAlt = 0xD007;
// Manufacturer-data lengths of the fixed layouts.
inline constexpr size_t kVanyxAdvClassicLength = 26;
inline constexpr size_t kVanyxAdvSecurityV2Length = 28;

class VanyxBLEDevInfoInterpreter {
 public:
  // ---- advertisements ----
  // The model of an own advertisement, or null.
  static std::shared_ptr<VanyxBLEAdvModel> getBLEDeviceBroadcastInfo(const BleAdvertisementData& advertisement);
  // Manufacturer data present and either 28 bytes long, or beginning D0 07 with byte 3 = 03, or FD50 service
  // data present.
  static bool isSecurityDeviceAdvVersion(const BleAdvertisementData& advertisement);
  // Manufacturer data beginning 02 69 or 82 69 of an own device.
  static bool isBasePlusDeviceAdvVersion(const BleAdvertisementData& advertisement);
  static std::shared_ptr<VanyxBLEAdvModel> getSecretDeviceBroadcastInfo(const BleAdvertisementData& advertisement);
  static std::shared_ptr<VanyxBLEAdvModel> getBasePlusDeviceBroadcastInfo(const BleAdvertisementData& advertisement);
  static std::shared_ptr<VanyxBLEAdvModel> getBaseDeviceBroadcastInfo(const BleAdvertisementData& advertisement);
  static std::shared_ptr<VanyxBLEAdvModel> advertisingDataVersion_2(const BleAdvertisementData& advertisement);
  static std::shared_ptr<VanyxBLEAdvModel> advertisingDataVersion_3(const BleAdvertisementData& advertisement);
  static std::shared_ptr<VanyxBLEAdvModel> advertisingDataVersion_4(const BleAdvertisementData& advertisement);

  // The UUID text of `encrypted`: AES-128-CBC without padding, key and IV both the MD5 of `keyMaterial`, one
  // character a plain byte. Empty for cipher text that is not whole blocks.
  static std::string decryptDeviceUUID(const Bytes& encrypted, const Bytes& keyMaterial);
  // `pidHex` unchanged, or none for a placeholder product id (eight or sixteen "F" or "0" characters).
  static std::optional<std::string> advPidFilter(std::string_view pidHex);
  // The frame-control word of FD50 service data given as hex text (all bits 0 without two bytes).
  static FrameControlModel frameControlResolution(std::string_view serviceDataHex);
  static FrameControlModelExt frameControlExtResolution(std::string_view serviceDataHex);
  // Bit `loc` of a text of "0"/"1" characters, counted from its least significant (last) end.
  static bool frame(std::string_view bits, uint32_t loc);
  static bool frameControlExt(std::string_view bits, uint32_t loc);
  // Three or more of bits 0-7 are set.
  static bool deviceSupportMoreThanTwoAbility(uint32_t capability);
  static bool deviceSupportMultiUser(const BleAdvertisementData& advertisement);

  // ---- device-information replies (hex text) ----
  // Classic reply of 11 or 43 bytes, `uuid` set to `uuid`; any other length gives an empty model.
  static VanyxBLEDevInfo getBaseDevInfo(std::string_view replyHex, std::string_view uuid);
  // Plus reply of 11 or 27 bytes, likewise.
  static VanyxBLEDevInfo getPlusDevInfo(std::string_view replyHex, std::string_view uuid);
  // Security reply; the protocol version of bytes 2-3 picks the layout. Fields past the end of a short
  // reply stay absent (dotted versions empty).
  static VanyxBLESecurityDevInfo getSecurityDevInfo(std::string_view replyHex);
  static VanyxBLESecurityDevInfo getSecurityDevInfoV2(std::string_view replyHex);
  static VanyxBLESecurityDevInfo getSecurityDevInfoV3(std::string_view replyHex);
  static VanyxBLESecurityDevInfo getSecurityDevInfoV4(std::string_view replyHex);
  static VanyxBLESecurityDevInfo getSecurityDevInfoV4_2(std::string_view replyHex);
  // Plug-and-play module information; none below 90 bytes.
  static std::optional<VanyxBLEPlugPlayDevInfo> getPlugPlayDeviceInfo(std::string_view replyHex);
};

}  // namespace vanyx
