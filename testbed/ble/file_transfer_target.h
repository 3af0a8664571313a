// The file-transfer side of the simulated Security device, written from the transfer's description and not
// from the SDK: the file information (0x0070: type, id, identifier, version, length, MD5) answered with the
// device's maximum packet size and the prefix it holds with that prefix's MD5, the offset (0x0071), the data
// packets (0x0072: index, length and CRC-16 of the chunk) and the end (0x0073, with its error-code byte). The
// file is put together from the prefix at the granted offset and the packets and checked at the end. Switches
// play a status other than 0 at any step and silence at any step.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/bytes.h"

namespace vanyx::testbed {

class FileTransferTarget {
 public:
  struct Switches {
    uint16_t maxPacketSize = 240;
    std::map<uint16_t, uint8_t> statusAt;  // command type -> status byte of its answer
    std::set<uint16_t> silentAt;           // command types left unanswered
    bool wrongStoredMd5 = false;
  };

  void setSwitches(Switches switches);
  void setStoredPrefix(Bytes prefix);
  // The answer to a command of `type` (none: not a transfer command; an empty optional inside: silence).
  std::optional<std::optional<Bytes>> answer(uint16_t type, const Bytes& payload);

  Bytes file() const;
  bool endConfirmed() const;
  std::vector<std::string> faults() const;
  std::vector<uint32_t> packetIndices() const;
  std::vector<uint8_t> endErrorCodes() const;
  uint32_t proposedOffset() const;
  uint8_t fileType() const;
  std::string identifier() const;
  size_t commands(uint16_t type) const;

 private:
  void fault(std::string text);

  mutable std::mutex mutex_;
  Switches switches_;
  Bytes stored_;
  uint8_t fileType_ = 0;
  Bytes pre_;
  std::string identifier_;
  uint32_t length_ = 0;
  Bytes md5_;
  uint32_t proposed_ = 0;
  uint32_t nextIndex_ = 0;
  Bytes file_;
  bool endConfirmed_ = false;
  std::vector<uint32_t> indices_;
  std::vector<uint8_t> endCodes_;
  std::vector<std::string> faults_;
  std::map<uint16_t, size_t> counts_;
};

}  // namespace vanyx::testbed
