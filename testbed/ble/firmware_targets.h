// The firmware side of the simulated BLE devices, written from the update protocol's description and not
// from the SDK (CRC-16, CRC-32 and MD5 of its own). SecurityFirmwareTarget answers the security update of a
// Secret device or of a child node behind it (request, file information, offset, packets, end), verifying
// every field it receives; VersionOneFirmwareTarget takes the version-one packets written to the firmware
// characteristic and judges the end packet. Both put the image together, check it against what they were
// told before answering the end, and record every fault they saw. Switches play the device's refusals,
// silences and faults.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/clock.h"

namespace vanyx::testbed {

// Checks of the firmware targets, independent of the SDK's.
uint16_t firmwareCrc16(const uint8_t* data, size_t size);
uint32_t firmwareCrc32(const Bytes& data);
Bytes firmwareMd5(const Bytes& data);

class SecurityFirmwareTarget {
 public:
  enum class Stage { request, fileInfo, offset, data, end };

  struct Switches {
    bool refuse = false;          // the request answer's allow byte is 01
    uint8_t otaVersion = 3;       // the request answer's OTA version byte
    uint16_t packetSize = 128;    // the chunk size the device asks for
    bool wrongOtaType = false;    // the request answer names another OTA type
    uint8_t fileInfoState = 0;    // the file-information verdict
    bool offsetNotGranted = false;  // the offset answer does not repeat the OTA type
    bool offsetPastEnd = false;     // grants an offset 16 bytes past the image
    std::optional<uint32_t> badAckAt;  // the packet of this index is acknowledged with 01
    std::set<Stage> silentAt;          // no answer at these stages
    std::optional<uint32_t> silentAtPacket;  // no answer to the packet of this index
    std::optional<uint32_t> dropLinkAtPacket;  // drops the link on the packet of this index
    std::optional<Bytes> endAnswer;            // the end answer instead of the verdict (after any header)
  };

  // `childNodeId`: the node id bytes of a child node (its commands carry 00, length, id in front).
  explicit SecurityFirmwareTarget(std::optional<Bytes> childNodeId = std::nullopt);

  void setSwitches(Switches switches);
  // The prefix of the image the device already holds (reported in the file-information answer).
  void setStoredPrefix(Bytes prefix);
  // What the link-dropping switch calls.
  void setDropLink(std::function<void()> dropLink);

  // The answer to a command of `type` (none: not a firmware command of this target; an empty optional
  // inside: silence).
  std::optional<std::optional<Bytes>> answer(uint16_t type, const Bytes& payload);

  // ---- what the target saw ----
  Bytes image() const;  // the image as reassembled (stored prefix from the granted offset, then packets)
  bool endConfirmed() const;  // the end came and the image matched the file information
  std::vector<std::string> faults() const;
  std::vector<uint32_t> packetIndices() const;
  // How many packets came (without copying their indices).
  size_t packetCount() const;
  uint32_t grantedOffset() const;
  uint32_t proposedOffset() const;
  std::string fileInfoPid() const;
  Bytes fileInfoVersion() const;
  uint32_t fileInfoLength() const;
  size_t requests() const;
  size_t ends() const;

 private:
  bool isChild() const { return childNodeId_.has_value(); }
  Bytes header() const;
  // The command payload without the child header (none when the header is wrong; a fault is recorded).
  std::optional<Bytes> body(const Bytes& payload);
  std::optional<Bytes> reply(Stage stage, Bytes answer);
  void fault(std::string text);

  mutable std::mutex mutex_;
  const std::optional<Bytes> childNodeId_;
  Switches switches_;
  Bytes stored_;
  std::function<void()> dropLink_;
  uint8_t otaType_ = 0;
  bool haveFileInfo_ = false;
  std::string pid_;
  Bytes version_;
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
  size_t ends_ = 0;
};

class VersionOneFirmwareTarget {
 public:
  struct Switches {
    bool silentEnd = false;         // no end answer
    bool negativeEnd = false;       // answers AA 55 FF 00
  };

  void setSwitches(Switches switches);
  // How the device hands its end answer to the phone.
  void setEmit(std::function<void(const Bytes&)> emit);
  // One write to the firmware characteristic.
  void takeWrite(const Bytes& value);

  Bytes image() const;
  bool endConfirmed() const;
  std::vector<std::string> faults() const;
  // The manual clock's time of every packet write, in order (end packet excluded).
  std::vector<MonoTime> packetTimes() const;
  size_t packets() const;

 private:
  void fault(std::string text);

  mutable std::mutex mutex_;
  Switches switches_;
  std::function<void(const Bytes&)> emit_;
  Bytes data_;
  uint32_t nextIndex_ = 0;
  std::vector<MonoTime> times_;
  Bytes image_;
  bool endConfirmed_ = false;
  std::vector<std::string> faults_;
};

}  // namespace vanyx::testbed
