// SequenceNumber: the transmit sequence counter of one network key (24 bits on the air) and the 32-bit
// counter of the phone's proxy advertisement, both kept in the settings store.
//
// Sequence numbers never go back and never wrap. The store holds a bound above every value handed out: a
// counter reserves a block ahead (one write per block, not one per PDU, since the settings file is
// rewritten whole on every change) and a new counter of the same key starts at that bound, so a process
// killed at any point never hands out a value twice. Once the next value would pass 0xFFFFFF the counter is
// exhausted and the layers build no PDU: a repeated SEQ under one IV index would repeat a nonce.
//
// The settings entries are named by a one-way tag of the network key (an HMAC under a keychain secret of
// the store's own), never by the key: the settings file must not hand the key to whoever reads it. An
// entry named by the key itself, as older versions wrote it, is moved to the tag once. When the mesh is
// removed or the user signs out the entries go; the highest value they held stays behind as a floor that
// names no key, and a counter of a key with no entry starts there, so a key that comes back never reuses a
// number.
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

  // The settings key of the counter: "meshSequenceNumber_" and the key's tag.
  const std::string& settingsKey() const { return settingsKey_; }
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

  // Removes this counter's entries from the store, leaving their values as the floor of later counters;
  // the counter then hands out nothing past what it had reserved (its key is being forgotten).
  void removeStoredEntries();

  // Removes every entry that older versions named by a network key itself (the beacon key's prefix and
  // its 32 hex digits, and the 32 hex digits alone holding a count), each whether or not its twin is
  // there, leaving their values as the floors: at sign-out, for meshes whose counter was never loaded
  // (and so never moved) since.
  static void removeEntriesNamedByKeys();

  // The settings keys of a network key's counters, named by its tag.
  static std::string settingsKeyForNetKey(const Bytes& netKey);
  static std::string beaconKeyForNetKey(const Bytes& netKey);
  static constexpr const char* kLegacySequenceKey = "nRFMeshSequenceNumber";
  // The floors left by removed counters.
  static constexpr const char* kSequenceFloorKey = "meshSequenceNumberFloor";
  static constexpr const char* kBeaconFloorKey = "beaconMeshSequenceNumberFloor";
  // The keychain secret the tags are made under.
  static constexpr const char* kTagSecretName = "meshSequenceTagKey";

 private:
  void advanceLocked();
  void reserveLocked(uint32_t from);

  mutable std::mutex mutex_;
  std::string settingsKey_;
  std::string beaconKey_;
  bool removed_ = false;  // the entries were removed: nothing is written any more
  uint32_t proxyCount_ = 1;
  uint64_t count_ = 1;  // may reach kLastSequenceNumber + 1: exhausted
  uint64_t bound_ = 1;  // what the store holds: no value at or above it has been handed out
};

}  // namespace vanyx
