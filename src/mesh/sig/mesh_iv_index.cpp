#include "mesh/sig/mesh_iv_index.h"

#include <algorithm>

namespace vanyx {

namespace {

// A kept wall time as a moment of this process. Ages past the longest rule all count alike, and bounding them
// keeps the monotonic time in range. A time ahead of the clock (set back since) counts from now on the
// monotonic clock but keeps its wall time: written back as now, it would age by however far the clock is
// set ahead again.
std::optional<MeshIvMoment> momentOfKept(const std::optional<WallTime>& at, MeshIvMoment now) {
  if (!at) return std::nullopt;
  if (*at > now.wall) return MeshIvMoment{now.mono, *at};
  const Duration age = std::min<Duration>(now.wall - *at, MeshIvIndexProcedure::kRecoveryInterval);
  return MeshIvMoment{now.mono - age, *at};
}

std::optional<WallTime> wallOf(const std::optional<MeshIvMoment>& moment) {
  if (!moment) return std::nullopt;
  return moment->wall;
}

}  // namespace

void MeshIvIndexProcedure::restore(const MeshIvIndexWindow& kept, MeshIvMoment now) {
  ivIndex_ = kept.ivIndex;
  inProgress_ = kept.inProgress;
  stateSince_ = momentOfKept(kept.stateSince, now);
  lastRecovery_ = momentOfKept(kept.lastRecovery, now);
  latestWall_ = std::max(kept.stateSince, kept.lastRecovery);
  keptIvIndex_ = kept.ivIndex;
}

void MeshIvIndexProcedure::takeStoredIndex(uint32_t ivIndex, MeshIvMoment now) {
  if (ivIndex == ivIndex_ || ivIndex < keptIvIndex_) return;
  ivIndex_ = ivIndex;
  inProgress_ = false;
  if (stateSince_) stateSince_ = stamped(now);
}

MeshIvIndexWindow MeshIvIndexProcedure::window() const {
  return MeshIvIndexWindow{ivIndex_, inProgress_, wallOf(stateSince_), wallOf(lastRecovery_)};
}

bool MeshIvIndexProcedure::stateLastedLongEnough(MeshIvMoment now) const {
  return !stateSince_ || now.mono - stateSince_->mono >= kMinimumStateDuration;
}

MeshIvMoment MeshIvIndexProcedure::stamped(MeshIvMoment now) {
  if (latestWall_ && *latestWall_ > now.wall) now.wall = *latestWall_;
  latestWall_ = now.wall;
  return now;
}

void MeshIvIndexProcedure::enter(uint32_t ivIndex, bool inProgress, MeshIvMoment now) {
  ivIndex_ = ivIndex;
  inProgress_ = inProgress;
  stateSince_ = stamped(now);
}

MeshBeaconVerdict MeshIvIndexProcedure::takeBeacon(uint32_t beaconIvIndex, bool ivUpdateFlag, MeshIvMoment now) {
  // Forward only: an old beacon replayed must not take the phone back.
  if (beaconIvIndex < ivIndex_) return MeshBeaconVerdict::lowerIvIndex;
  const uint32_t step = beaconIvIndex - ivIndex_;
  // A node is never that far ahead of a phone that was part of the mesh: taking such a beacon would strand
  // the phone above every genuine message and beacon.
  if (step > kMaxRecoveryStep) return MeshBeaconVerdict::tooFarAhead;
  if (step == 0) {
    // The mesh completing the update the phone is in.
    if (inProgress_ && !ivUpdateFlag) {
      if (!stateLastedLongEnough(now)) return MeshBeaconVerdict::tooSoon;
      enter(ivIndex_, false, now);
      return MeshBeaconVerdict::updateCompleted;
    }
    return MeshBeaconVerdict::sameIvIndex;
  }
  if (step == 1 && ivUpdateFlag && !inProgress_) {
    // The update procedure: one up, after Normal has lasted its time.
    if (!stateLastedLongEnough(now)) return MeshBeaconVerdict::tooSoon;
    enter(beaconIvIndex, true, now);
    return MeshBeaconVerdict::updateStarted;
  }
  // Any other step forward means the phone missed part of the mesh's updates: IV Index Recovery, which
  // takes index and state from the beacon as they are, and so is rationed.
  if (lastRecovery_ && now.mono - lastRecovery_->mono < kRecoveryInterval) return MeshBeaconVerdict::recoveryTooSoon;
  enter(beaconIvIndex, ivUpdateFlag, now);
  lastRecovery_ = stateSince_;
  return MeshBeaconVerdict::recovered;
}

}  // namespace vanyx
