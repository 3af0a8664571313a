// The frame codec of the Security generation. A frame on the wire: a security flag; when the flag is not 0,
// a 16-byte IV and the AES-128-CBC encryption (zero padded) of the plain part; else the plain part itself.
// Plain part: send counter (4 bytes), acknowledged device counter (4), frame type (2), payload length (2),
// payload, CRC-16/MODBUS of everything before it (2); all big-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ble/frame/base_cryptology.h"

namespace vanyx {

// Security flags (the key a frame is encrypted under).
enum VanyxBLESecretFlag : uint8_t {
  VanyxBLESecretFlagPlain = 0,
  VanyxBLESecretFlagKey1 = 1,
  VanyxBLESecretFlagKey2 = 2,
  VanyxBLESecretFlagKey3 = 3,
  VanyxBLESecretFlagKey4 = 4,
  VanyxBLESecretFlagSessionKey = 5,
  VanyxBLESecretFlagKey6 = 6,
  // 11-15: the forms of 1-5 on a fresh connection of a device with the second security version.
  VanyxBLESecretFlagV2Key1 = 11,
  VanyxBLESecretFlagV2Key2 = 12,
  VanyxBLESecretFlagV2Key3 = 13,
  VanyxBLESecretFlagV2Key4 = 14,
  VanyxBLESecretFlagV2SessionKey = 15,
  // Key 1 after the second version's exchange ran.
  VanyxBLESecretFlagV2ExecutedKey1 = 16,
};

// Frame types the codec treats apart.
inline constexpr uint32_t kVanyxSecretFrameDeviceInfo = 0x0000;
inline constexpr uint32_t kVanyxSecretFramePair = 0x0001;
inline constexpr uint32_t kVanyxSecretFrameKey1Exchange = 0x0014;
inline constexpr uint32_t kVanyxSecretFramePlain = 0x0020;

// Sizes of the plain part around the payload.
inline constexpr size_t kVanyxSecretPlainHeaderSize = 12;
inline constexpr size_t kVanyxSecretPlainOverhead = 14;
inline constexpr size_t kVanyxSecretIVSize = 16;
// The send counter is stored this many numbers ahead of use: one small record write per step instead of one
// per frame, and a link restored after a crash still starts above every number already used. Once a quarter
// of a step is used the next one is stored in the background, so that a frame waits for a write only when
// frames outrun the disk (a restored link skips at most two steps of numbers, of four billion).
inline constexpr uint32_t kVanyxSecretSnStoreStep = 16384;

class VanyxBLESecretNewCryptology : public VanyxBLEBaseCryptology {
 public:
  // The wire frame of a command. Advances the device's send counter (stored ahead). Refuses (none, 115)
  // a frame whose chosen key the codec does not hold; plain frames always go out.
  std::optional<Bytes> encodeWithDeviceInfo(const VanyxBLEDevicePtr& device, uint32_t configType, const Bytes& data,
                                            VanyxError* refusal) override;
  // The plain part (padding included) of a wire frame, the bytes after the flag of a plain one; none for
  // empty input, a flag that names no key, a key the codec lacks, or cipher text of broken length.
  std::optional<Bytes> decodeWithData(const Bytes& data) override;

  uint32_t configType2ProtocolType(uint32_t configType) const override;
  uint32_t protocolType2ConfigType(uint32_t frameType) const override;
  static uint32_t frameTypeOfConfigType(uint32_t configType);
  static uint32_t configTypeOfFrameType(uint32_t frameType);

  // The key text a received flag names, or none (7-10 and above 16 name no key).
  std::optional<std::string> keyOfFlag(uint8_t flag) const;

  // The key and flag a frame of frame type `frameType` goes under (the sending rules).
  struct KeyChoice {
    std::string key;
    uint8_t flag = VanyxBLESecretFlagPlain;
  };
  KeyChoice chooseKey(const VanyxBLEDevicePtr& device, uint32_t frameType) const;
};

}  // namespace vanyx
