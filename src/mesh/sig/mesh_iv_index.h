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

// A moment on both clocks: the rules count on the monotonic one (the wall clock may be set by hand), what is
// kept across restarts on the wall one (the monotonic clock starts afresh with each process).
struct MeshIvMoment {
  MonoTime mono;
  WallTime wall;
  static MeshIvMoment now() { return {Clock::monotonicNow(), Clock::wallNow()}; }
};

// The procedure's state as kept across restarts of the process, on the wall clock.
struct MeshIvIndexWindow {
  uint32_t ivIndex = 0;
  bool inProgress = false;
  std::optional<WallTime> stateSince;    // none: the index came from the store, its age unknown
  std::optional<WallTime> lastRecovery;  // none: no recovery by this phone
  bool operator==(const MeshIvIndexWindow&) const = default;
};

// Not thread-safe: the owner (the mesh state) keeps it under its lock, and keeps its window() across
// restarts: the rules bind a phone that is started again as much as one that runs on, so whoever holds the
// network key cannot walk the index one ration per start.
class MeshIvIndexProcedure {
 public:
  // The farthest a recovery may move the IV index; a beacon further ahead is ignored.
  static constexpr uint32_t kMaxRecoveryStep = 42;
  // Each state of the update procedure lasts at least this long before the next may begin.
  static constexpr auto kMinimumStateDuration = std::chrono::hours(96);
  // One IV Index Recovery at most in this time.
  static constexpr auto kRecoveryInterval = std::chrono::hours(192);

  // What this phone kept of the procedure when it last ran: the index and its state, counted on from when
  // they began, and the last recovery. A time ahead of the wall clock now (the clock was set back) counts as
  // now, so no rule ends early, and stays the latest time kept: every moment window() gives from here on
  // is at least that late, however the clock is set meanwhile, so setting it ahead again ages nothing.
  void restore(const MeshIvIndexWindow& kept, MeshIvMoment now);
  // An index from the store (the cloud's record of the mesh), in Normal operation; the same index as the
  // current one keeps the state the beacons have set. How long another index has held is not known: when
  // this phone has followed the mesh itself (its state has a known start), the index counts as just
  // entered, as another phone took it at a moment unknown here; otherwise (the phone's first index of the
  // mesh) the next genuine update is not held back. An index below the one restore() was given is ignored,
  // however often the store gives it (taking a mesh up sets it more than once): this phone took the kept
  // one by the rules, and the store is behind (its report was lost), which going back would leave the phone
  // unable to recover until its ration ends.
  void takeStoredIndex(uint32_t ivIndex, MeshIvMoment now);
  // The secure network beacon's IV index and IV Update flag, authenticated by the caller.
  MeshBeaconVerdict takeBeacon(uint32_t beaconIvIndex, bool ivUpdateFlag, MeshIvMoment now);
  // What to keep for restore() at the next start.
  MeshIvIndexWindow window() const;

  // The IV Index state: what the beacons carry and the receive rule counts from (this index or the one
  // before it, by the IVI bit).
  uint32_t ivIndex() const { return ivIndex_; }
  bool updateInProgress() const { return inProgress_; }
  // The index messages are sent with: during an update the old one, until the update completes.
  uint32_t transmitIvIndex() const { return inProgress_ && ivIndex_ > 0 ? ivIndex_ - 1 : ivIndex_; }

 private:
  bool stateLastedLongEnough(MeshIvMoment now) const;
  // `now`, its wall time no earlier than the latest one kept or given out.
  MeshIvMoment stamped(MeshIvMoment now);
  void enter(uint32_t ivIndex, bool inProgress, MeshIvMoment now);

  uint32_t ivIndex_ = 0;
  bool inProgress_ = false;
  std::optional<MeshIvMoment> stateSince_;    // none: taken from the store, its age unknown
  std::optional<MeshIvMoment> lastRecovery_;  // none: no recovery by this phone yet
  uint32_t keptIvIndex_ = 0;                  // the index restore() was given: the store's floor
  std::optional<WallTime> latestWall_;        // the latest wall time kept or given out
};

}  // namespace vanyx
