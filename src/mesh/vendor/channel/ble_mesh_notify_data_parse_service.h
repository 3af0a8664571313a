// VanyxBLEMeshNotifyDataParseService: reads the pairing replies among the node's notifications: auth key
// chunks (0xDF, reassembled in the session record and announced as "VanyxBLEMeshRequestAuthKey") and the
// address reply (0xE1, announced as "VanyxBLEMeshModifyAddress"). Both announcements are posted
// synchronously with a boolean object, so the waiting action reacts inside the parser's call. The chunk and
// record readers are pure functions of bytes (the fuzz target drives them); every length is checked against
// the frame and the 100-byte record before anything is copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

inline constexpr std::string_view kVanyxBLEMeshModifyAddressNotification = "VanyxBLEMeshModifyAddress";
inline constexpr std::string_view kVanyxBLEMeshRequestAuthKeyNotification = "VanyxBLEMeshRequestAuthKey";

struct VanyxBLEMeshAuthKeyChunk {
  uint8_t index = 0;  // 0 first, 1 to 254 middle, 255 last
  Bytes data;         // at most 7 bytes
};
// The chunk of a decrypted 20-byte 0xDF frame: byte 10 the index, byte 11 the length L, then L data bytes
// and the check byte (the 8-bit sum of bytes 10 to 11+L). None when L is over 7 or the check byte is wrong.
std::optional<VanyxBLEMeshAuthKeyChunk> vanyxsdk_readVendorMeshAuthKeyChunk(const uint8_t* frame, size_t size);

struct VanyxBLEMeshAuthKeyRecord {
  std::string key;   // as the node sent it, or the 16 middle MD5 hex digits of a 32-character key
  std::string uuid;  // empty when a byte is not ASCII
  bool uuidAllZero = true;
  // YES of the Part: a uuid of at least one non-zero byte, and both texts non-empty.
  bool accepted() const { return !uuidAllZero && !key.empty() && !uuid.empty(); }
};
// Splits a reassembled record (byte 0 its total length, then K, the key, U, the uuid). None when byte 0
// differs from the record's length or an inner length runs past the record.
std::optional<VanyxBLEMeshAuthKeyRecord> vanyxsdk_splitVendorMeshAuthKeyRecord(const Bytes& record);

class VanyxBLEMeshNotifyDataParseService {
 public:
  // A decrypted notification of 20 bytes. 0xDF: the chunk is taken, answer true (consumed). 0xE1: the
  // address reply is checked, answer false (the manager hears it too). Anything else: false.
  bool parseBuffer(const uint8_t* frame, size_t size);
  // The data form does no work.
  bool parseData(const Bytes&) { return true; }
  static uint8_t check_sum(const uint8_t* bytes, uint8_t length);

 private:
  void authKeyResponse(const uint8_t* frame, size_t size);
  void modifyDeviceAddress(const uint8_t* frame);
};

}  // namespace vanyx
