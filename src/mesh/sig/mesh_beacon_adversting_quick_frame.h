// The 26-byte frames beacon-mesh devices advertise in thirteen 16-bit service UUIDs, and the header byte
// every beacon-mesh frame and package begins with. The SIG mesh scanner recognises beacon-mesh devices with
// these on every advert it hears; the pairing engine reads the kept frame's random, auth value and category.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"
#include "platform/bluetooth/ble_advertisement_data.h"
#include "platform/bluetooth/ble_uuid.h"

namespace vanyx {

// Header values (command in bits 6 to 3) of the beacon-mesh frames and packages.
inline constexpr uint8_t kVanyxMeshBeaconHeaderMask = 0x78;
inline constexpr uint8_t kVanyxMeshBeaconHeaderUnprovisioned = 0x40;  // device, frame type 1
inline constexpr uint8_t kVanyxMeshBeaconHeaderFirstPackage = 0x48;   // phone, more follows
inline constexpr uint8_t kVanyxMeshBeaconHeaderLastPackage = 0x50;    // phone, second and last
inline constexpr uint8_t kVanyxMeshBeaconHeaderProvisioned = 0x58;    // device, frame type 2
inline constexpr uint8_t kVanyxMeshBeaconHeaderRecovery = 0x60;       // both: recovery adverts and packages
inline constexpr uint8_t kVanyxMeshBeaconHeaderExtraPackage = 0x68;   // phone, written through a relay node
inline constexpr uint8_t kVanyxMeshBeaconHeaderProxy = 0x70;          // phone, proxy announcement

enum : uint64_t {
  kVanyxMeshBeaconFrameUnprovisioned = 1,
  kVanyxMeshBeaconFrameProvisioned = 2,
  kVanyxMeshBeaconFrameRecoveryAdvert = 3,
  kVanyxMeshBeaconFrameRecoveryAnswer = 4,
};

// The header byte alone: the network-set flag (bit 7) and the command (bits 6 to 3).
class VanyxMeshBeaconAdvBaseFrame {
 public:
  // Reads the first byte of a hex text; all zero when the text has no leading hex byte.
  explicit VanyxMeshBeaconAdvBaseFrame(std::string_view services);
  uint8_t head() const { return head_; }
  bool bSetNetwork() const { return (head_ & 0x80) != 0; }
  uint8_t command() const { return static_cast<uint8_t>((head_ >> 3) & 0x0F); }

 private:
  uint8_t head_ = 0;
};

class VanyxMeshBeaconAdverstingQuickFrame {
 public:
  // True for a non-empty advertisement dictionary whose service-UUID list has more than 12 entries.
  static bool validateQuickBeaconformatData(const Value& advertisementData);
  static bool validateQuickBeaconformatData(const BleAdvertisementData& advertisementData);
  // The frame a UUID list carries, or none (not a CRC-correct 26-byte beacon-mesh device frame).
  static std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame> frameWithAdverstingData(const std::vector<BleUuid>& uuids);
  // The hex text of the bytes a UUID list carries (each UUID's groups turned around, in list order).
  static std::string advStrWithServices(const std::vector<BleUuid>& uuids);
  // Bytes of a hex text two digits at a time; an odd-length text gives its first digit alone as the first
  // byte. None for an empty text or one with a character that is not a hex digit.
  static std::optional<Bytes> convertHexStrToData(std::string_view hex);
  // A frame of exactly 26 bytes (13 UUIDs for frameWithAdverstingData) whose byte 25 is the CRC-8 of bytes 0 to 24 and whose header is one of the
  // three device kinds; none otherwise.
  static std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame> frameWithBeaconData(const Bytes& data);
  // The header tests (only bits 6 to 3 count). False for no bytes.
  static bool isValidBeaconMeshAdvertising(const Bytes& data);
  static bool isDevicePiredBeaconAdvertising(const Bytes& data);
  static bool isMeshRecoveryBeaconAdvertising(const Bytes& data);

  // Fills the fields of a 26-byte frame (the caller has checked it); type 2 fields as received.
  explicit VanyxMeshBeaconAdverstingQuickFrame(const Bytes& data);
  // Takes a decrypted body: for a recovery answer its first byte 0x00 means success; otherwise it is read
  // as the plain bytes 7 to 24 of a provisioned frame (a field past the end of the body becomes none).
  void updateFrameWithUncrptyData(const Bytes& body);

  bool needPublishAddr() const;  // bit 0 of category_bit
  bool supportRecovery() const;  // bit 1 of category_bit

  std::optional<Bytes> header;  // byte 0
  std::string mac;              // bytes 1-6, 12 lower-case hex digits
  std::optional<std::string> pid;          // type 1: bytes 7-14 as UTF-8 (none when not UTF-8)
  std::optional<std::string> device_rand;  // type 1: bytes 15-18 as hex
  std::optional<std::string> auth;         // type 1: bytes 19-22 as hex
  Bytes advertiseingData;                  // the whole frame
  std::optional<Bytes> category_bit;       // type 1: byte 23
  std::optional<Bytes> rfu;                // type 1: byte 24; type 2: bytes 18-24
  uint64_t type = 0;
  std::optional<Bytes> mesh_categroy;      // type 2: bytes 7-8
  std::optional<Bytes> mesh_category_ext;  // type 2: bytes 9-10
  std::optional<Bytes> version;            // type 2: bytes 11-12
  std::optional<Bytes> unicast_addr;       // type 2: bytes 13-14
  std::optional<Bytes> net_auth;           // type 2: bytes 15-17
  bool recoverySuccess = false;
};

}  // namespace vanyx
