// SequenceNumber: the transmit sequence counter of one network key (24 bits on the air) and the 32-bit
// counter of the phone's proxy advertisement, both kept in the settings store.
//
// Sequence numbers never go back and never wrap. The store holds a bound above every value handed out: a
// counter reserves a block ahead (one write per block, not one per PDU, since the settings file is
// rewritten whole on every change) and a new counter of the same key starts at that bound, so a process
// killed at any point never hands out a value twice. Once the next value would pass 0xFFFFFF the counter is
// exhausted and the layers build no PDU: a repeated SEQ under one IV index would repeat a nonce.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/bytes.h"

namespace vanyx {

class SequenceNumber {
 public:
  static constexpr uint32_t kLastSequenceNumber = 0xFFFFFF;

  // Loads the counters of `netKey` from the settings store (taking over the legacy single counter once).
  explicit SequenceNumber(const Bytes& netKey);
  static std::shared_ptr<SequenceNumber> initWithNetkey(const Bytes& netKey) {
    return std::make_shared<SequenceNumber>(netKey);
  }

  // The network key as 32 lower-case hex digits: the settings key of the counter.
  const std::string& netkey() const { return netkey_; }
  uint32_t proxyCount() const;
  // The next sequence number to use.
  uint32_t count() const;
  // True once every 24-bit value has been handed out.
  bool isExhausted() const;

  // Moves to the next value; false (and nothing changes) when the counter is exhausted.
  bool incrementSequneceNumber();
  // The current value, moving past it in the same step; none when exhausted.
  std::optional<uint32_t> takeSequenceNumber();
  void incrementBeaconSequneceNumber();

  // The current value as 3 bytes, big-endian.
  Bytes sequenceData() const;
  // The proxy advertisement counter as 4 bytes, big-endian.
  Bytes beaconProxyequenceData() const;
  static Bytes convertToDataWithNumber(uint32_t number);
  static Bytes convertToBeaconProxyDataWithNumber(uint32_t number);

  // The settings keys.
  static std::string beaconKeyForNetkey(const std::string& netkeyHex);
  static constexpr const char* kLegacySequenceKey = "nRFMeshSequenceNumber";

 private:
  void advanceLocked();
  void reserveLocked(uint32_t from);

  mutable std::mutex mutex_;
  std::string netkey_;
  std::string beaconKey_;
  uint32_t proxyCount_ = 1;
  uint64_t count_ = 1;  // may reach kLastSequenceNumber + 1: exhausted
  uint64_t bound_ = 1;  // what the store holds: no value at or above it has been handed out
};

}  // namespace vanyx
