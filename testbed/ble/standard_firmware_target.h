// The standard firmware-update side of the simulated Classic device, written from the update protocol's
// description and not from the SDK: the request answer (allow, OTA version, packet size little-endian,
// encryption, encryption id), the file information in each of its forms (plain 13, encrypted under the session
// key in the second layer of frame type 1, plain 15 as frame type 2) answered as frame type 13 with the
// device's block (stored MD5, length, CRC-32) and its length and CRC-32, the offset (frame type 11), the
// packets (frame type 14, index and length little-endian, CRC-32 of the chunk; encrypted for encryption id 2)
// acknowledged by a one-byte frame whose first payload byte is the status, and the end (frame type 15)
// answered by a one-byte frame 00 of type 15 or, refused, a two-byte one. The image is put together from the
// stored prefix at the granted offset and the packets and checked against the file information.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"

namespace vanyx::testbed {

class StandardFirmwareTarget {
 public:
  struct Switches {
    bool refuse = false;
    uint8_t otaVersion = 3;
    uint16_t packetSize = 128;
    uint8_t encryption = 0;
    uint8_t encryptId = 0;
    uint8_t fileInfoState = 0;
    bool brokenEcho = false;            // the echoed block's length field is one too many
    bool offsetNotGranted = false;      // the offset answer begins 01
    std::optional<uint32_t> ackStatusAt;  // the packet of this index is acknowledged with `ackStatus`
    uint8_t ackStatus = 0x10;
    std::optional<uint32_t> shortAckAt;   // the packet of this index is acknowledged with a 3-byte notification
    std::optional<uint32_t> silentAtPacket;
    std::optional<uint32_t> dropLinkAtPacket;
    bool silentEnd = false;
    bool negativeEnd = false;
    bool silentRequest = false;             // the update request is never answered
    std::optional<uint32_t> grantedOffset;  // the offset answer grants this instead of what the device holds
  };

  // How the target reaches the phone: a frame of a type nibble, or a raw notification; the session key; the
  // link drop.
  struct Wiring {
    std::function<void(uint8_t nibble, const Bytes& frame)> sendFrame;
    std::function<void(const Bytes& notification)> sendRaw;
    std::function<Bytes()> sessionKey;
    std::function<void()> dropLink;
  };

  void setSwitches(Switches switches);
  void setWiring(Wiring wiring);
  // The prefix of the image the device holds (reported with the MD5 of the image being offered).
  void setStoredPrefix(Bytes prefix);

  // Takes a frame of `nibble` (after the device's own decryption of types 1 to 3 when `decrypted`); false when
  // it is not a firmware frame of this target.
  bool takeFrame(uint8_t nibble, const Bytes& raw, const std::optional<Bytes>& decrypted);

  Bytes image() const;
  bool endConfirmed() const;
  std::vector<std::string> faults() const;
  std::vector<uint32_t> packetIndices() const;
  uint32_t grantedOffset() const;
  uint32_t proposedOffset() const;
  uint8_t fileInfoType() const;  // 13, 14 or 15 as received
  std::string fileInfoPid() const;
  size_t requests() const;

 private:
  enum class Stage { idle, fileInfo, offset, data, ended };
  void fault(std::string text);
  void takeFileInfo(const Bytes& info);
  std::optional<Bytes> openText(const Bytes& cipher) const;

  mutable std::mutex mutex_;
  Switches switches_;
  Wiring wiring_;
  Stage stage_ = Stage::idle;
  Bytes stored_;
  uint8_t fileInfoType_ = 0;
  std::string pid_;
  Bytes md5_;
  uint32_t length_ = 0;
  uint32_t crc_ = 0;
  uint32_t proposed_ = 0;
  uint32_t granted_ = 0;
  Bytes image_;
  uint32_t nextIndex_ = 0;
  std::vector<uint32_t> indices_;
  std::vector<std::string> faults_;
  bool endConfirmed_ = false;
  size_t requests_ = 0;
};

}  // namespace vanyx::testbed
