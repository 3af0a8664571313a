// The IV index of a mesh as the phone follows it: the IV Update procedure (Normal and IV Update in
// Progress, each kept at least 96 hours) and IV Index Recovery (at most once per 192 hours), driven by the
// authenticated secure network beacons the phone hears. Only an index taken by these rules is the mesh's
// IV index; anything else a beacon says is ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "foundation/clock.h"

namespace vanyx {

// Verdict on one secure network beacon, for logs and tests.
enum class MeshBeaconVerdict {
  malformed,          // not type 01 or not 22 bytes
  otherNetwork,       // network ID is not k3 of the key in use
  badAuthentication,
  sameIvIndex,        // nothing to change
  lowerIvIndex,       // ignored: the IV index only moves forward
  tooFarAhead,        // ignored: more than kMaxRecoveryStep above the current IV index
  tooSoon,            // ignored: the current state has not lasted its 96 hours
  recoveryTooSoon,    // ignored: a recovery was made less than 192 hours ago
  quickNetwork,       // a beacon of the quick-provisioning network: never changes the stored IV index
  updateStarted,      // IV Update in Progress with the index one up: the new index is the mesh's
  updateCompleted,    // back to Normal: the index stays, the phone now sends with it
  recovered,          // IV Index Recovery: index and state taken from the beacon
};

// True when the verdict moved the IV index (and the cloud is told the new one).
constexpr bool meshBeaconMovedIvIndex(MeshBeaconVerdict v) {
  return v == MeshBeaconVerdict::updateStarted || v == MeshBeaconVerdict::recovered;
}

// Not thread-safe: the owner (the mesh state) keeps it under its lock.
class MeshIvIndexProcedure {
 public:
  // The farthest a recovery may move the IV index; a beacon further ahead is ignored.
  static constexpr uint32_t kMaxRecoveryStep = 42;
  // Each state of the update procedure lasts at least this long before the next may begin.
  static constexpr auto kMinimumStateDuration = std::chrono::hours(96);
  // One IV Index Recovery at most in this time.
  static constexpr auto kRecoveryInterval = std::chrono::hours(192);

  // An index from the store (the cloud's record of the mesh): Normal, and how long it has held is not
  // known, so the next genuine update is not held back.
  void reset(uint32_t ivIndex);
  // The secure network beacon's IV index and IV Update flag, authenticated by the caller.
  MeshBeaconVerdict takeBeacon(uint32_t beaconIvIndex, bool ivUpdateFlag, MonoTime now);

  // The IV Index state: what the beacons carry and the receive rule counts from (this index or the one
  // before it, by the IVI bit).
  uint32_t ivIndex() const { return ivIndex_; }
  bool updateInProgress() const { return inProgress_; }
  // The index messages are sent with: during an update the old one, until the update completes.
  uint32_t transmitIvIndex() const { return inProgress_ && ivIndex_ > 0 ? ivIndex_ - 1 : ivIndex_; }

 private:
  bool stateLastedLongEnough(MonoTime now) const;
  void enter(uint32_t ivIndex, bool inProgress, MonoTime now);

  uint32_t ivIndex_ = 0;
  bool inProgress_ = false;
  std::optional<MonoTime> stateSince_;    // none: taken from the store, its age unknown
  std::optional<MonoTime> lastRecovery_;  // none: no recovery by this phone yet
};

}  // namespace vanyx
