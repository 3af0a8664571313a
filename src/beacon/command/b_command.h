// VanyxBCommand: one version 1 beacon command, phone to device. Its 16-byte plaintext (command, MAC check,
// 24-bit serial, nine parameter bytes, CRC-8, tp) is XXTEA-encrypted and advertised as one 128-bit service
// UUID, with the device's MAC in Base64 as the local name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "beacon/command/beacon_adv_command.h"
#include "foundation/bytes.h"

namespace vanyx {

class VanyxBCommand : public VanyxBeaconAdvCommand {
 public:
  uint8_t commandType = 0;  // only the low 6 bits are sent
  uint8_t tp = 0;           // the last byte; bit 7 marks the first frame of a message sent in two
  uint32_t sn = 0;          // only the low 24 bits are sent
  std::string macId;        // 12 hex digits (separators are skipped)
  Bytes params;             // exactly 9 bytes
  std::string localKey;     // 16 characters or 32 hex digits

  // The advertisement of one command; none when the MAC or the key is missing (a key that is not 16
  // characters or 32 hex digits counts as missing), when the parameters are not exactly 9 bytes, or when
  // encryption yields no bytes.
  static std::optional<BleAdvertisementData> assembleAdvertisingDict(uint8_t commandType, std::string_view macId,
                                                                     uint32_t sn, const std::optional<Bytes>& params,
                                                                     std::string_view localKey, uint8_t tp);
  // The 16 plaintext bytes of a command before encryption; none when the parameters are not 9 bytes.
  static std::optional<Bytes> plaintext(uint8_t commandType, std::string_view macId, uint32_t sn, const Bytes& params,
                                        uint8_t tp);

  std::optional<BleAdvertisementData> assembledAdverstingDict() override;
  // A non-empty MAC and key and exactly 9 parameter bytes.
  bool isValidCommand() const override;
};

}  // namespace vanyx
