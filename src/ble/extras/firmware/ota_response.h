// The device's answers in a firmware update, parsed: the answer to the update request (VanyxBLEOTAReqModel)
// and the answer to the file information (VanyxBLEOTAFileInfoAckModel), for the Classic answer layout and the
// Security one (with or without an accessory's node prefix). Parsers read each field on its own: a field past
// the end of the answer reads as 0 (numbers) or as absent (texts); they never read out of bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

struct VanyxBLEOTAReqModel {
  bool isAllowUpdate = false;  // answer byte 0 is 0x00
  std::string otaVersion;      // two lower-case hex digits ("03"); empty when the answer had no such byte
  int32_t packetSize = 0;      // the chunk size the device asks for
  uint32_t otaEncryption = 0;  // 0, 1 or 2 as sent, 3 for any other value sent
  uint32_t otaEncryptId = 0;   // 0, 1 or 2 as sent, else 0

  // The OTA protocol version as the value of its answer byte ("0a" is 10, not 0); 0 without one.
  uint32_t otaVersionValue() const;
};

struct VanyxBLEOTAFileInfoAckModel {
  // Accessory answers only: the node type byte and the node address that precede the answer proper.
  uint32_t id_type = 0;
  std::optional<std::string> communicationNode;
  std::optional<std::string> fileInfoString;  // the answer proper, lower-case hex
  uint32_t state = 0;                         // 0 accepted, up to 5
  // Standard answers only: the echoed file information's length and CRC-32 (8 hex digits).
  int64_t fileInfoLength = 0;
  std::optional<std::string> fileInfoCRC32;
  std::optional<std::string> storageFileMd5;  // 32 lower-case hex digits
  int64_t storageFileLength = 0;              // bytes of the image the device already holds
  std::optional<std::string> storageFileCRC32;  // 8 lower-case hex digits of the CRC-32 of those bytes
};

class VanyxBLEOTAResponse {
 public:
  // Classic answer to the request: allow, version, packet size (little-endian), encryption, encryption id.
  static VanyxBLEOTAReqModel modelWithReqData(const Bytes& data);
  // Security answer to the request; an accessory's answer (`isFittingOTA`) starts with node type, node length
  // n and n node bytes. The packet size (bytes 7-8, big-endian) is read only when byte 2 repeats `otaType`.
  static VanyxBLEOTAReqModel secretModelWithReqData(const Bytes& data, uint32_t otaType, bool isFittingOTA);
  // Standard answer to the file information.
  static VanyxBLEOTAFileInfoAckModel modelWithFileInfoData(const Bytes& data);
  // Security answer to the file information (with the node prefix for an accessory).
  static VanyxBLEOTAFileInfoAckModel secretModelWithFileInfoData(const Bytes& data, bool isFittingOTA);
  // The state of a status byte given as two hex digits: its value, capped at 5; 0 for no digits.
  static uint32_t getOTAState(std::string_view hex);
};

}  // namespace vanyx
