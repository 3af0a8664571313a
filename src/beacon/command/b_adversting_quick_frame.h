// VanyxBAdverstingQuickFrame: a quick-beacon device's 26-byte frame heard in thirteen 16-bit service
// UUIDs: either an addressed frame (source, destination, serial, sub-command, check, payload XORed with
// the home's beacon key, CRC-8) or, from a device not yet paired, a pairing advert (device random, MAC,
// product id, software version, flag, encrypted random, CRC-8).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "beacon/command/b_adv_base_frame.h"
#include "foundation/bytes.h"
#include "foundation/error.h"
#include "platform/bluetooth/ble_advertisement_data.h"

namespace vanyx {

class VanyxBAdverstingQuickFrame {
 public:
  // The advert carries exactly 13 service UUIDs.
  static bool validateQuickBeaconformatData(const BleAdvertisementData& advertisement);
  // The hex text the UUIDs carry (see advStrWithServices of the mesh helpers).
  static std::string advStrWithServices(const std::vector<BleUuid>& uuids);
  // The frame the UUIDs carry; none unless they are 13 16-bit UUIDs, and none for a pairing advert whose
  // flag byte is not 0.
  static std::shared_ptr<VanyxBAdverstingQuickFrame> frameWithAdverstingData(const std::vector<BleUuid>& uuids);
  // The frame of 52 hex digits (26 bytes); none for other text and for a pairing advert whose flag is not 0.
  static std::shared_ptr<VanyxBAdverstingQuickFrame> initWithServices(std::string_view hex);
  // The frame of 26 bytes, as above.
  static std::shared_ptr<VanyxBAdverstingQuickFrame> frameWithData(const Bytes& frame);

  // A pairing advert: set-network flag 1, header command 1.
  bool isPairingAdvert() const { return baseFrame.bSetNetwork == 1 && baseFrame.command == 1; }
  // Byte 25 is the CRC-8 of (byte 0 & 0xFC) and what follows it: for an addressed frame bytes 1 to 8 and
  // the payload's ciphertext before the XOR (known once decryptDataWithKey has removed the XOR; before that
  // the payload as received), for a pairing advert bytes 1 to 24.
  bool isQuickBeacon() const;
  // Removes the XOR with `beaconKey`, checks the frame CRC, decrypts the payload with `key` and compares
  // the CRC-8 of the plaintext, as two hex digits, with `check`. True with decryptedPayload set; false
  // otherwise, with `error` set (code 1 of VanyxBAdvFrameDecryptDomain) when a key is no 16 bytes
  // ("invalid sessionkey") or the frame has no payload ("invalid encrypt data"). The received bytes stay
  // as they are, so a second call answers the same.
  bool decryptDataWithKey(std::string_view key, std::string_view beaconKey, VanyxError* error, std::string_view check);
  // The plaintext of 16 bytes XORed with `key` and encrypted with it (a pairing response); none for a key
  // that is no 16 bytes or data that is not 16 bytes.
  static std::optional<Bytes> decryptDataWithKey(std::string_view key, const Bytes& encryptData);
  static Bytes xor_EncodeData(const Bytes& data, const Bytes& key);

  VanyxBAdvBaseFrame baseFrame;
  Bytes frameData;  // the 26 bytes
  // Addressed frames.
  std::string src_addr;          // 4 hex digits
  std::string dst_addr;          // 4 hex digits
  uint64_t sn = 0;               // bytes 5-6
  int64_t sub_cmd = 0;           // byte 7
  std::string check;             // byte 8 as 2 hex digits
  Bytes encryptionPayload;       // bytes 9-24 as received
  Bytes deXoredPayload;          // the ciphertext once decryptDataWithKey removed the XOR
  std::optional<Bytes> decryptedPayload;  // the plaintext after a successful decryption
  // Pairing adverts.
  std::string srand;             // hex
  std::string mac;               // 12 hex digits
  std::optional<std::string> pid;  // 8 characters; none when they are not UTF-8 text
  std::string sVersion;          // "<high nibble>.<low nibble>"
  std::string flag;              // hex; always "00" (other adverts are no frames)
  std::string encryptSrand;      // hex
  // Never filled.
  std::string ttl;
  std::string crc;

 private:
  explicit VanyxBAdverstingQuickFrame(const Bytes& frame);
};

}  // namespace vanyx
