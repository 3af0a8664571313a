#include "beacon/receiver/b_quick_serial_window.h"

#include <algorithm>

namespace vanyx {

bool VanyxBQuickSerialWindow::lapped(const Track& track) const {
  return std::any_of(tracks_.begin(), tracks_.end(), [&](const Track& other) {
    return other.last >= track.last + kModulus - 2 * kRefusedBehind;
  });
}

VanyxBQuickSerialWindow::Seen VanyxBQuickSerialWindow::seenFrom(const Track& track, uint64_t serial) const {
  const uint64_t back = (track.last % kModulus + kModulus - serial) % kModulus;
  // A track that another lapped would refuse the serials just ahead of that one: it only doubts them.
  if (back < kRefusedBehind) return lapped(track) ? Seen{Zone::passed, kModulus - back} : Seen{};
  // The track was at this serial less than a lap ago (within its guarded span).
  const bool passed = back <= track.last - track.floor;
  return {passed ? Zone::passed : Zone::ahead, kModulus - back};
}

bool VanyxBQuickSerialWindow::walked(uint64_t serial) const {
  return std::any_of(tracks_.begin(), tracks_.end(), [&](const Track& track) {
    const uint64_t back = (track.last % kModulus + kModulus - serial) % kModulus;
    return back < kRefusedBehind && back <= track.last - track.start && !lapped(track);
  });
}

std::optional<uint64_t> VanyxBQuickSerialWindow::copyPosition(uint64_t serial) const {
  std::optional<uint64_t> position;
  const auto furthestBack =
      std::min_element(tracks_.begin(), tracks_.end(), [](const Track& a, const Track& b) { return a.last < b.last; });
  for (auto track = tracks_.begin(); track != tracks_.end(); ++track) {
    const uint64_t back = (track->last % kModulus + kModulus - serial) % kModulus;
    if (back >= kRefusedBehind || back > track->last || lapped(*track)) continue;
    if (track->copies[back]) {
      position = track->last - back;
    } else if (track == furthestBack && back < track->last - track->start) {
      // The track the device's count stands on took it as a step of its own: the device's report, sent
      // again, whatever another track took there. (Where it opened is no step. A track opened ahead took
      // its steps from a recording as readily as from the device after a gap: they decide nothing here.)
      return std::nullopt;
    }
  }
  return position;
}

bool VanyxBQuickSerialWindow::near(uint64_t serial) const {
  return std::any_of(tracks_.begin(), tracks_.end(), [&](const Track& track) {
    const Seen seen = seenFrom(track, serial);
    return seen.zone == Zone::ahead && seen.ahead >= 2 && seen.ahead <= kJumpStep;
  });
}

bool VanyxBQuickSerialWindow::isRecentPayload(std::optional<uint64_t> tag) const {
  if (!tag) return false;
  const auto end = recent_.begin() + static_cast<std::ptrdiff_t>(recentCount_);
  return std::find(recent_.begin(), end, *tag) != end;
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
  std::optional<size_t> nearest;
  uint64_t nearestAhead = 0;
  bool passedOnSomeTrack = false;
  for (size_t t = 0; t < tracks_.size(); ++t) {
    const Seen seen = seenFrom(tracks_[t], serial);
    if (seen.zone != Zone::ahead) passedOnSomeTrack = true;
    if (seen.zone == Zone::refused) continue;
    if (!nearest || seen.ahead < nearestAhead) {
      nearest = t;
      nearestAhead = seen.ahead;
    }
  }
  // Under a serial a copy took, a payload that is none of the recent ones is no copy: held as from the serial
  // before it (the device's own report, or an older recording, which a serial ahead takes as readily). One
  // that a frame held already carries is a recording of that frame (the device's report, yet to be taken).
  const auto overCopy = [&](Placement refused) {
    const bool heldAlready =
        std::any_of(held_.begin(), held_.end(), [&](const Held& held) { return tag && held.tag == tag; });
    const auto position = tag && !isRecentPayload(tag) && !heldAlready ? copyPosition(serial) : std::nullopt;
    if (!position) return refused;
    refused.kind = Placement::Kind::overCopy;
    refused.position = *position;
    refused.doubtful = true;
    return refused;
  };
  if (!nearest) return overCopy(placement);
  placement.track = *nearest;
  placement.position = tracks_[*nearest].last + nearestAhead;
  if (nearestAhead == 1) {
    // The next serial with the same payload is the device saying the same again; one that a track forged
    // ahead took already is the device's all the same (the tracks then meet).
    placement.kind = Placement::Kind::step;
    return placement;
  }
  // What a track took lately comes again only as the device's frame sent once more, or as a copy.
  if (walked(serial)) return overCopy(Placement{});
  placement.kind = Placement::Kind::own;
  // A payload taken lately under a serial further back is the device after a missed report, or a recording
  // given a new serial; behind a track that passed it, an old serial, or the device after a long gap.
  placement.doubtful = passedOnSomeTrack || isRecentPayload(tag);
  return placement;
}

std::vector<uint64_t> VanyxBQuickSerialWindow::takeConfirmed(uint64_t serial) {
  std::vector<uint64_t> taken;
  if (held_.empty()) return taken;
  // How far below `serial` each confirmed frame lies: the oldest is the furthest.
  std::vector<std::pair<uint64_t, size_t>> confirming;
  for (size_t i = 0; i < held_.size(); ++i) {
    const Held& held = held_[i];
    const uint64_t below = (serial + kModulus - held.serial) % kModulus;
    if (below == 0) continue;
    // Seen from where it was measured when held, the device's count has passed it.
    const uint64_t from = held.from % kModulus;
    if ((serial + kModulus - from) % kModulus > (held.serial + kModulus - from) % kModulus) {
      confirming.emplace_back(below, i);
    }
  }
  if (confirming.empty()) return taken;
  std::sort(confirming.begin(), confirming.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  taken.reserve(confirming.size());
  for (const auto& [below, index] : confirming) {
    rememberPayload(held_[index].tag);
    taken.push_back(held_[index].serial);
  }
  std::erase_if(held_, [&](const Held& held) {
    return std::find(taken.begin(), taken.end(), held.serial) != taken.end();
  });
  return taken;
}

void VanyxBQuickSerialWindow::take(const Placement& placement, std::optional<uint64_t> tag, bool recentPayload) {
  switch (placement.kind) {
    case Placement::Kind::refused:
    case Placement::Kind::overCopy:
      return;
    case Placement::Kind::first:
      tracks_.push_back(Track{placement.position, placement.position, frames_, placement.position});
      break;
    case Placement::Kind::step: {
      Track& track = tracks_[placement.track];
      track.last = placement.position;
      // A recent payload under the next serial: a copy, or the device saying the same again.
      track.copies <<= 1;
      track.copies[0] = recentPayload;
      if (track.last - track.floor > kWrapDistance) track.floor = track.last - kWrapDistance;
      track.takenAt = frames_;
      // Two tracks that meet count on as one (else the frame sent again would be a step of the other).
      const uint64_t at = placement.position % kModulus;
      for (size_t t = tracks_.size(); t-- > 0;) {
        if (t != placement.track && tracks_[t].last % kModulus == at) tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(t));
      }
      break;
    }
    case Placement::Kind::own: {
      const Track& from = tracks_[placement.track];
      const uint64_t to = placement.position;
      const Track own{to, std::max(from.floor, to - std::min(to, kWrapDistance)), frames_, to};
      if (tracks_.size() < kTrackLimit) {
        tracks_.push_back(own);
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
      *stale = own;
      break;
    }
  }
  rememberPayload(tag);
  // A held frame whose serial a track took was a copy, or the device's frame heard again.
  const uint64_t serial = placement.position % kModulus;
  std::erase_if(held_, [serial](const Held& held) { return held.serial == serial; });
}

void VanyxBQuickSerialWindow::hold(uint64_t serial, std::optional<uint64_t> tag, uint64_t from) {
  // The same serial again waits for the same confirmation.
  if (holds(serial)) return;
  if (!near(serial)) {
    // Frames near a track are never given up for one far from every track.
    size_t far = 0;
    auto oldestFar = held_.end();
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (near(it->serial) || overCopy(*it)) continue;
      ++far;
      if (oldestFar == held_.end()) oldestFar = it;
    }
    if (far >= kFarHeldLimit) held_.erase(oldestFar);
  }
  held_.push_back(Held{serial, tag, from});
}

std::vector<uint64_t> VanyxBQuickSerialWindow::holdOverCopy(uint64_t serial, std::optional<uint64_t> tag,
                                                            uint64_t position) {
  // The device counting on under the serials the copies took: what waits so just behind it is the device's
  // too (or an older recording, uploaded as one under a serial ahead is).
  std::vector<std::pair<uint64_t, uint64_t>> confirming;  // how far below, serial
  for (const Held& held : held_) {
    const uint64_t below = (serial + kModulus - held.serial) % kModulus;
    if (overCopy(held) && below >= 1 && below < kRefusedBehind) confirming.emplace_back(below, held.serial);
  }
  std::sort(confirming.begin(), confirming.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<uint64_t> taken;
  for (const auto& [below, confirmed] : confirming) {
    const auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.serial == confirmed; });
    rememberPayload(it->tag);
    held_.erase(it);
    taken.push_back(confirmed);
  }
  if (holds(serial)) return taken;
  // A flood of them gives up the oldest: a forger must add kCopyHeldLimit between two of the device's reports.
  const auto count = std::count_if(held_.begin(), held_.end(), [](const Held& h) { return overCopy(h); });
  if (static_cast<size_t>(count) >= kCopyHeldLimit) {
    held_.erase(std::find_if(held_.begin(), held_.end(), [](const Held& h) { return overCopy(h); }));
  }
  held_.push_back(Held{serial, tag, position - 1});
  return taken;
}

bool VanyxBQuickSerialWindow::holds(uint64_t serial) const {
  const uint64_t s = serial % kModulus;
  return std::any_of(held_.begin(), held_.end(), [s](const Held& held) { return held.serial == s; });
}

VanyxBQuickSerialWindow::Verdict VanyxBQuickSerialWindow::check(uint64_t serial, std::optional<uint64_t> payloadTag) {
  const uint64_t s = serial % kModulus;
  ++frames_;
  Verdict verdict;
  const Placement placement = place(s, payloadTag);
  if (placement.kind == Placement::Kind::refused) return verdict;
  verdict.recentPayload = isRecentPayload(payloadTag);
  if (placement.kind == Placement::Kind::overCopy) {
    verdict.confirmed = holdOverCopy(s, payloadTag, placement.position);
    verdict.outcome = Outcome::held;
    return verdict;
  }
  if (placement.doubtful) {
    // A doubtful frame right after a held one that is still new is the device counting on from it.
    const uint64_t before = (s + kModulus - 1) % kModulus;
    const auto held = std::find_if(held_.begin(), held_.end(), [before](const Held& h) { return h.serial == before; });
    if (held == held_.end()) {
      hold(s, payloadTag, tracks_[placement.track].last);
      verdict.outcome = Outcome::held;
      return verdict;
    }
  }
  if (placement.kind == Placement::Kind::step) {
    const auto back = std::min_element(tracks_.begin(), tracks_.end(),
                                       [](const Track& a, const Track& b) { return a.last < b.last; });
    verdict.anchored = static_cast<size_t>(back - tracks_.begin()) == placement.track;
  }
  verdict.anchored = verdict.anchored || placement.kind == Placement::Kind::first;
  // The device's count reached this serial: what it held on the way is the device's too.
  verdict.confirmed = takeConfirmed(s);
  take(placement, payloadTag, verdict.recentPayload);
  verdict.outcome = Outcome::taken;
  verdict.step = placement.kind == Placement::Kind::step || placement.kind == Placement::Kind::first;
  return verdict;
}

void VanyxBQuickSerialWindow::restore(std::vector<Track> tracks, std::vector<Held> held) {
  if (tracks.size() > kTrackLimit) tracks.resize(kTrackLimit);
  tracks_ = std::move(tracks);
  // What a kept track took before its last serial is not known: only that one.
  for (auto& track : tracks_) track.start = std::clamp(track.start, std::min(track.floor, track.last), track.last);
  held_.clear();
  for (auto& h : held) {
    h.serial %= kModulus;
    if (!holds(h.serial)) held_.push_back(h);
  }
  frames_ = 0;
  for (const auto& track : tracks_) frames_ = std::max(frames_, track.takenAt);
}

}  // namespace vanyx
