#include "mesh/sig/mesh_iv_index.h"

namespace vanyx {

void MeshIvIndexProcedure::reset(uint32_t ivIndex) {
  ivIndex_ = ivIndex;
  inProgress_ = false;
  stateSince_.reset();
}

bool MeshIvIndexProcedure::stateLastedLongEnough(MonoTime now) const {
  return !stateSince_ || now - *stateSince_ >= kMinimumStateDuration;
}

void MeshIvIndexProcedure::enter(uint32_t ivIndex, bool inProgress, MonoTime now) {
  ivIndex_ = ivIndex;
  inProgress_ = inProgress;
  stateSince_ = now;
}

MeshBeaconVerdict MeshIvIndexProcedure::takeBeacon(uint32_t beaconIvIndex, bool ivUpdateFlag, MonoTime now) {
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
  if (lastRecovery_ && now - *lastRecovery_ < kRecoveryInterval) return MeshBeaconVerdict::recoveryTooSoon;
  enter(beaconIvIndex, ivUpdateFlag, now);
  lastRecovery_ = now;
  return MeshBeaconVerdict::recovered;
}

}  // namespace vanyx
