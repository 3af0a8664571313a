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

VanyxBQuickSerialWindow::Placement VanyxBQuickSerialWindow::place(uint64_t serial,
                                                                 std::optional<uint64_t> tag) const {
  Placement placement;
  if (tracks_.empty()) {
    placement.kind = Placement::Kind::first;
    placement.position = serial;
    return placement;
  }
  // The device's own step on the track it counts on: the nearest track that takes the serial as one.
  std::optional<size_t> stepTrack;
  uint64_t stepTo = 0;
  // A jump: on a track of its own, from the nearest track behind it.
  std::optional<size_t> jumpFrom;
  uint64_t jumpTo = 0;
  bool passedOnSomeTrack = false;
  for (size_t t = 0; t < tracks_.size(); ++t) {
    const Track& track = tracks_[t];
    bool wrapped = false;
    auto position = positionOn(track, serial, &wrapped);
    if (!position) {
      passedOnSomeTrack = true;
      continue;
    }
    const uint64_t step = *position - track.last;
    if (wrapped || step <= kJumpStep) {
      if (!stepTrack || step < stepTo - tracks_[*stepTrack].last) {
        stepTrack = t;
        stepTo = *position;
      }
    } else if (!jumpFrom || step < jumpTo - tracks_[*jumpFrom].last) {
      jumpFrom = t;
      jumpTo = *position;
    }
  }
  if (stepTrack) {
    placement.kind = Placement::Kind::step;
    placement.track = *stepTrack;
    placement.position = stepTo;
    // The next serial with the same payload is the device saying the same again; a payload taken lately
    // under a serial further back is the device after a missed report, or a recording given a new serial.
    placement.doubtful = stepTo - tracks_[*stepTrack].last >= 2 && isRecentPayload(tag);
    return placement;
  }
  if (!jumpFrom) return placement;
  placement.kind = Placement::Kind::jump;
  placement.track = *jumpFrom;
  placement.position = jumpTo;
  // Behind a track that passed it, a jump may be a recording of what that track took; a device that went
  // unheard for long lands there too.
  placement.doubtful = passedOnSomeTrack || isRecentPayload(tag);
  return placement;
}

void VanyxBQuickSerialWindow::take(const Placement& placement, std::optional<uint64_t> tag) {
  switch (placement.kind) {
    case Placement::Kind::refused:
      return;
    case Placement::Kind::first:
      tracks_.push_back(Track{placement.position, placement.position, frames_});
      break;
    case Placement::Kind::step: {
      Track& track = tracks_[placement.track];
      track.last = placement.position;
      if (track.last - track.floor > kWrapDistance) track.floor = track.last - kWrapDistance;
      track.takenAt = frames_;
      break;
    }
    case Placement::Kind::jump: {
      const Track& from = tracks_[placement.track];
      const uint64_t to = placement.position;
      const Track jumped{to, std::max(from.floor, to - std::min(to, kWrapDistance)), frames_};
      if (tracks_.size() < kTrackLimit) {
        tracks_.push_back(jumped);
        break;
      }
      // Of the others, the one that took a frame least recently; never the one furthest back, from which
      // every later serial can still be counted.
      const auto back = std::min_element(tracks_.begin(), tracks_.end(),
                                         [](const Track& a, const Track& b) { return a.last < b.last; });
      auto stale = tracks_.end();
      for (auto it = tracks_.begin(); it != tracks_.end(); ++it) {
        if (it != back && (stale == tracks_.end() || it->takenAt < stale->takenAt)) stale = it;
      }
      *stale = jumped;
      break;
    }
  }
  rememberPayload(tag);
}

std::vector<uint64_t> VanyxBQuickSerialWindow::takeConfirmed(uint64_t serial) {
  std::vector<Held> confirming;
  std::erase_if(held_, [&](const Held& held) {
    const uint64_t below = (serial + kModulus - held.serial) % kModulus;
    if (below == 0 || below > kJumpStep) return false;
    confirming.push_back(held);
    return true;
  });
  std::sort(confirming.begin(), confirming.end(), [serial](const Held& a, const Held& b) {
    return (serial + kModulus - a.serial) % kModulus > (serial + kModulus - b.serial) % kModulus;
  });
  std::vector<uint64_t> taken;
  for (const auto& held : confirming) {
    // Something taken since may have passed it: then it is no longer new.
    const Placement placement = place(held.serial, held.tag);
    if (placement.kind == Placement::Kind::refused) continue;
    take(placement, held.tag);
    taken.push_back(held.serial);
  }
  return taken;
}

void VanyxBQuickSerialWindow::hold(uint64_t serial, std::optional<uint64_t> tag) {
  if (held_.size() >= kHeldLimit) held_.erase(held_.begin());
  held_.push_back(Held{serial, tag});
}

bool VanyxBQuickSerialWindow::holds(uint64_t serial) const {
  const uint64_t s = serial % kModulus;
  return std::any_of(held_.begin(), held_.end(), [s](const Held& held) { return held.serial == s; });
}

VanyxBQuickSerialWindow::Verdict VanyxBQuickSerialWindow::check(uint64_t serial, std::optional<uint64_t> payloadTag) {
  const uint64_t s = serial % kModulus;
  ++frames_;
  Verdict verdict;
  Placement placement = place(s, payloadTag);
  if (placement.kind == Placement::Kind::refused) return verdict;
  // A doubtful frame right after a held one that is still new is the device counting on from it.
  const uint64_t before = (s + kModulus - 1) % kModulus;
  const auto held = std::find_if(held_.begin(), held_.end(), [before](const Held& h) { return h.serial == before; });
  const bool trusted =
      !placement.doubtful || (held != held_.end() && place(held->serial, held->tag).kind != Placement::Kind::refused);
  if (!trusted) {
    // The same serial again waits for the same confirmation.
    if (!holds(s)) hold(s, payloadTag);
    verdict.outcome = Outcome::held;
    return verdict;
  }
  // The device's count reached this serial: what it held on the way is the device's too.
  verdict.confirmed = takeConfirmed(s);
  if (!verdict.confirmed.empty()) placement = place(s, payloadTag);
  if (placement.kind == Placement::Kind::refused) return verdict;
  take(placement, payloadTag);
  verdict.outcome = Outcome::taken;
  verdict.jump = placement.kind == Placement::Kind::jump;
  return verdict;
}

void VanyxBQuickSerialWindow::restore(std::vector<Track> tracks) {
  if (tracks.size() > kTrackLimit) tracks.resize(kTrackLimit);
  tracks_ = std::move(tracks);
  held_.clear();
  frames_ = 0;
  for (const auto& track : tracks_) frames_ = std::max(frames_, track.takenAt);
}

}  // namespace vanyx
