#include "beacon/receiver/b_quick_serial_window.h"

#include <algorithm>

namespace vanyx {

std::optional<uint64_t> VanyxBQuickSerialWindow::positionOn(const Track& track, uint64_t serial, bool* wrapped) const {
  const uint64_t p = track.last % kModulus;
  if (serial == p) return std::nullopt;
  if (serial < p && p - serial < kWrapDistance) return std::nullopt;
  *wrapped = serial < p;
  const uint64_t next = track.last + (serial + kModulus - p) % kModulus;
  // The counter was at this value less than a lap ago: it comes round to it only a whole lap later.
  if (next >= track.floor + kModulus) return std::nullopt;
  return next;
}

bool VanyxBQuickSerialWindow::isRecentPayload(std::optional<uint64_t> tag) const {
  if (!tag) return false;
  return std::find(recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(recentCount_), *tag) !=
         recent_.begin() + static_cast<std::ptrdiff_t>(recentCount_);
}

void VanyxBQuickSerialWindow::rememberPayload(std::optional<uint64_t> tag) {
  if (!tag) return;
  recent_[recentNext_] = *tag;
  recentNext_ = (recentNext_ + 1) % kRecentPayloadLimit;
  recentCount_ = std::min(recentCount_ + 1, kRecentPayloadLimit);
}

bool VanyxBQuickSerialWindow::accept(uint64_t serial, std::optional<uint64_t> payloadTag) {
  const uint64_t s = serial % kModulus;
  ++frames_;
  if (tracks_.empty()) {
    tracks_.push_back(Track{s, s, frames_});
    rememberPayload(payloadTag);
    return true;
  }
  // The device's own step on the track it counts on: the nearest track that takes the serial as one.
  Track* stepTrack = nullptr;
  uint64_t stepTo = 0;
  // A jump: taken on a track of its own, and only when no track holds the serial as already passed.
  const Track* jumpFrom = nullptr;
  uint64_t jumpTo = 0;
  bool passedOnSomeTrack = false;
  for (auto& track : tracks_) {
    bool wrapped = false;
    auto position = positionOn(track, s, &wrapped);
    if (!position) {
      passedOnSomeTrack = true;
      continue;
    }
    const uint64_t step = *position - track.last;
    if (wrapped || step <= kJumpStep) {
      if (!stepTrack || step < stepTo - stepTrack->last) {
        stepTrack = &track;
        stepTo = *position;
      }
    } else if (!jumpFrom || step < jumpTo - jumpFrom->last) {
      jumpFrom = &track;
      jumpTo = *position;
    }
  }
  if (stepTrack) {
    // The next serial with the same payload is the device saying the same again; a payload taken lately
    // under a serial further back is a recording given a new serial.
    if (stepTo - stepTrack->last >= 2 && isRecentPayload(payloadTag)) return false;
    stepTrack->last = stepTo;
    if (stepTrack->last - stepTrack->floor > kWrapDistance) stepTrack->floor = stepTrack->last - kWrapDistance;
    stepTrack->takenAt = frames_;
    rememberPayload(payloadTag);
    return true;
  }
  if (!jumpFrom || passedOnSomeTrack || isRecentPayload(payloadTag)) return false;
  Track jumped{jumpTo, std::max(jumpFrom->floor, jumpTo - std::min(jumpTo, kWrapDistance)), frames_};
  if (tracks_.size() < kTrackLimit) {
    tracks_.push_back(jumped);
  } else {
    auto stale = std::min_element(tracks_.begin(), tracks_.end(),
                                  [](const Track& a, const Track& b) { return a.takenAt < b.takenAt; });
    *stale = jumped;
  }
  rememberPayload(payloadTag);
  return true;
}

void VanyxBQuickSerialWindow::restore(std::vector<Track> tracks) {
  if (tracks.size() > kTrackLimit) tracks.resize(kTrackLimit);
  tracks_ = std::move(tracks);
  frames_ = 0;
  for (const auto& track : tracks_) frames_ = std::max(frames_, track.takenAt);
}

}  // namespace vanyx
