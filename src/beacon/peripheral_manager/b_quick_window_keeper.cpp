#include "beacon/peripheral_manager/b_quick_window_keeper.h"

#include <algorithm>
#include <bitset>

#include "beacon/command/b_adversting_quick_frame.h"
#include "beacon/receiver/b_window_tag.h"
#include "foundation/hex.h"
#include "foundation/kept_marks.h"

namespace vanyx {
namespace {

using Window = VanyxBQuickSerialWindow;

std::string trackKey(const std::string& key, size_t track) { return "q/" + key + "#" + std::to_string(track); }
std::string pairingKey(const std::string& key) { return "q/" + key + "/pairing"; }
std::string heldKey(const std::string& key) { return "q/" + key + "/held"; }
std::string copiesKey(const std::string& key) { return "q/" + key + "/copies"; }

using Copies = std::bitset<Window::kRefusedBehind>;
constexpr size_t kCopiesBytes = Window::kRefusedBehind / 8;

// A track's copies as kept: its last serial and the bits by distance from it, in hex; null when none.
Value keptForm(const Window::Track& track) {
  if (track.copies.none()) return Value();
  Bytes bytes(kCopiesBytes, 0);
  for (size_t i = 0; i < track.copies.size(); ++i) {
    if (track.copies[i]) bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | 1u << (i % 8));
  }
  return Value{{"at", track.last}, {"b", vanyxsdk_hexString(bytes)}};
}

// The copies kept for a track now at `last` (a crash's mark may lie above where they were written: no copy
// took what lies between).
Copies copiesFrom(const Value& kept, uint64_t last) {
  Copies copies;
  if (!kept.is_object() || !kept.value("at", Value()).is_number_unsigned() || !kept.value("b", Value()).is_string()) {
    return copies;
  }
  const uint64_t at = kept["at"].get<uint64_t>();
  const Bytes bytes = vanyxsdk_dataFromHexString(kept["b"].get<std::string>());
  if (bytes.size() != kCopiesBytes || at > last || last - at >= Window::kRefusedBehind) return copies;
  for (size_t i = 0; i < copies.size(); ++i) copies[i] = (bytes[i / 8] >> (i % 8) & 1) != 0;
  return copies << (last - at);
}

}  // namespace

VanyxBQuickWindowKeeper::VanyxBQuickWindowKeeper(std::unique_ptr<VanyxKeptMarks> marks) : marks_(std::move(marks)) {}

VanyxBQuickWindowKeeper::~VanyxBQuickWindowKeeper() = default;

std::string VanyxBQuickWindowKeeper::windowKey(int64_t homeId, const std::string& nodeId) {
  return std::to_string(homeId) + "-" + nodeId;
}

size_t VanyxBQuickWindowKeeper::pairingTagFor(const std::string& key, const std::string& pairing) {
  if (vanyxbReadKeptTag(marks_->keptExtra(pairingKey(key)), pairing) != VanyxBKeptTag::earlierBuild) {
    return vanyxbStableDigest(pairing);
  }
  // The tag an earlier build kept for this pairing stands for it while this process runs (the window is
  // matched to what was kept when it started), and the stable one is kept for the next: forgotten, every
  // kept window would count afresh after an upgrade, a recording made before it then counting once more.
  marks_->setExtra(pairingKey(key), Value(vanyxbStableDigest(pairing)));
  return vanyxbEarlierBuildTag(pairing);
}

VanyxBQuickSerials& VanyxBQuickWindowKeeper::windowFor(const std::string& key, size_t pairingTag) {
  auto [it, added] = windows_.try_emplace(key);
  VanyxBQuickSerials& serials = it->second;
  // A serial alone (tag 0) names no pairing: it counts in whatever window the node has.
  if (!added && (pairingTag == 0 || serials.pairingTag == pairingTag)) return serials;
  const Value keptTag = marks_->keptExtra(pairingKey(key));
  const bool samePairing = pairingTag == 0 || (keptTag.is_number_unsigned() && keptTag.get<uint64_t>() == pairingTag);
  serials = VanyxBQuickSerials{};
  serials.pairingTag = pairingTag;
  if (added && samePairing) {
    // What the window accepted before the restart stays refused, track by track.
    std::vector<Window::Track> tracks;
    const Value keptCopies = marks_->keptExtra(copiesKey(key));
    for (size_t t = 0; t < Window::kTrackLimit; ++t) {
      if (auto mark = marks_->keptMark(trackKey(key, t))) {
        const Value copies = keptCopies.is_array() && t < keptCopies.size() ? keptCopies[t] : Value();
        tracks.push_back({*mark, *mark - std::min(*mark, Window::kWrapDistance), 0, *mark, copiesFrom(copies, *mark)});
      }
    }
    if (!keptCopies.is_null()) keptCopies_[key] = keptCopies;
    // The frames it held, each with what its delivery needs: its kind and the frame as heard (decrypted
    // again when the device's next frame brings the node record).
    std::vector<Window::Held> held;
    const Value keptHeld = marks_->keptExtra(heldKey(key));
    if (keptHeld.is_array()) {
      for (const auto& entry : keptHeld) {
        if (!entry.is_object() || !entry.value("s", Value()).is_number_unsigned() ||
            !entry.value("t", Value()).is_number_unsigned() || !entry.value("k", Value()).is_number_unsigned() ||
            !entry.value("a", Value()).is_number_unsigned() || !entry.value("f", Value()).is_string()) {
          continue;
        }
        const uint64_t serial = entry["s"].get<uint64_t>() % Window::kModulus;
        const uint64_t kind = entry["k"].get<uint64_t>();
        auto frame = VanyxBAdverstingQuickFrame::frameWithData(vanyxsdk_dataFromHexString(entry["f"].get<std::string>()));
        if (!frame || kind > static_cast<uint64_t>(VanyxBQuickKind::autoUpWithResponse) ||
            frame->sn % Window::kModulus != serial) {
          continue;
        }
        held.push_back({serial, entry["t"].get<uint64_t>(), entry["a"].get<uint64_t>()});
        serials.held.try_emplace(serial,
                                 VanyxBHeldQuickFrame{static_cast<VanyxBQuickKind>(kind), frame, nullptr, false, nullptr});
      }
    }
    serials.window.restore(std::move(tracks), std::move(held));
    return serials;
  }
  // Paired again (or a new home key): the window and what was kept of it start afresh.
  for (size_t t = 0; t < Window::kTrackLimit; ++t) marks_->forget(trackKey(key, t));
  marks_->forget(heldKey(key));
  marks_->forget(copiesKey(key));
  keptCopies_.erase(key);
  if (pairingTag != 0) marks_->setExtra(pairingKey(key), Value(static_cast<uint64_t>(pairingTag)));
  return serials;
}

VanyxBQuickSerialWindow::Verdict VanyxBQuickWindowKeeper::check(const std::string& key, VanyxBQuickSerials& serials,
                                                                uint64_t sn, std::optional<uint64_t> payloadTag) {
  std::vector<uint64_t> lastBefore;
  for (const auto& track : serials.window.tracks()) lastBefore.push_back(track.last);
  auto verdict = serials.window.check(sn, payloadTag);
  if (verdict.outcome == Window::Outcome::taken || !verdict.confirmed.empty()) keepTracks(key, serials, lastBefore);
  return verdict;
}

void VanyxBQuickWindowKeeper::keepTracks(const std::string& key, const VanyxBQuickSerials& serials,
                                         const std::vector<uint64_t>& lastBefore) {
  const auto& tracks = serials.window.tracks();
  for (size_t t = 0; t < tracks.size(); ++t) {
    const std::string kept = trackKey(key, t);
    // A track that a jump replaced by a lower one starts its mark afresh.
    if (t < lastBefore.size() && tracks[t].last < lastBefore[t]) marks_->forget(kept);
    marks_->note(kept, tracks[t].last);
  }
  // A track that went (two tracks met) leaves no mark to come back from.
  for (size_t t = tracks.size(); t < lastBefore.size(); ++t) marks_->forget(trackKey(key, t));
  // The copies go as the marks do: once a track has counted on kCopiesKeptEvery (or one opened or went).
  bool due = tracks.size() != lastBefore.size();
  for (size_t t = 0; t < tracks.size() && !due; ++t) {
    due = tracks[t].last < lastBefore[t] || tracks[t].last / kCopiesKeptEvery != lastBefore[t] / kCopiesKeptEvery ||
          tracks[t].last - lastBefore[t] > 1;
  }
  if (due) keepCopies(key, serials);
}

void VanyxBQuickWindowKeeper::keepCopies(const std::string& key, const VanyxBQuickSerials& serials) {
  Value copies = Value::array();
  bool any = false;
  for (const auto& track : serials.window.tracks()) {
    copies.push_back(keptForm(track));
    any = any || !track.copies.none();
  }
  if (!any) copies = Value();
  const auto kept = keptCopies_.find(key);
  if (kept == keptCopies_.end() ? copies.is_null() : kept->second == copies) return;
  if (copies.is_null()) {
    marks_->forget(copiesKey(key));
    keptCopies_.erase(key);
    return;
  }
  marks_->setExtra(copiesKey(key), copies);
  keptCopies_[key] = std::move(copies);
}

void VanyxBQuickWindowKeeper::keepHeldFrames(const std::string& key, const VanyxBQuickSerials& serials) {
  if (serials.held.empty()) {
    marks_->forget(heldKey(key));
    return;
  }
  Value held = Value::array();
  for (const auto& waiting : serials.window.held()) {
    const auto it = serials.held.find(waiting.serial);
    if (it == serials.held.end()) continue;
    held.push_back({{"s", waiting.serial},
                    {"t", vanyxbStableDigest(it->second.frame->encryptionPayload)},
                    {"a", waiting.from},
                    {"k", static_cast<uint64_t>(it->second.kind)},
                    {"f", vanyxsdk_hexString(it->second.frame->frameData)}});
  }
  marks_->setExtra(heldKey(key), std::move(held));
}

void VanyxBQuickWindowKeeper::flush() {
  for (const auto& [key, serials] : windows_) keepCopies(key, serials);
  marks_->flush();
}

}  // namespace vanyx
