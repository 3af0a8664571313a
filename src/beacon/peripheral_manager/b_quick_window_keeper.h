// VanyxBQuickWindowKeeper: the quick-beacon replay windows of one manager, one per home and node, and what of
// them outlives the process, in kept marks sealed under a keychain secret.
//
// What is kept, and when:
// - each track of a window: a mark above its last serial (foundation/kept_marks.h: written ahead of need, a
//   new mark once half the step is used, the exact serial at a clean stop). A track that a jump replaced by
//   a lower one starts its mark afresh; one that went (two tracks met) is forgotten, so no restart brings it
//   back to refuse what the device sends next;
// - the serials of each track that copies took (a step whose payload was a recent one): a bitset by
//   distance from the track's last serial, with that serial, written when it changes once a track has
//   counted on a multiple of kCopiesKeptEvery since the last write (or a track opened or went), and exactly at
//   a clean stop. So a door sensor, whose every step repeats a payload, costs no more writes than its marks
//   do, and after a crash the device loses at most the reports under the serials the last of them took.
//   A kept window without them (written before copies were marked) reads as no copies;
// - the frames a window holds, as heard (still encrypted), each with its serial, payload tag, kind and where
//   it was measured from: written whenever the held set changes, within the marks' write slice (a flood of
//   held frames costs a write per slice, not per frame); none held: forgotten;
// - the pairing the window counts for (a digest of the device, its local key and the home key): a device
//   paired again, or a home given a new key, starts afresh and its kept tracks and held frames are forgotten.
// A window is read back the first time its key is used after a start. Not thread-safe: the manager's task
// queue owns it (the kept marks themselves are thread-safe).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "beacon/receiver/b_quick_serial_window.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBAdverstingQuickFrame;
class VanyxBAdverstingTask;
class VanyxKeptMarks;
class VanyxSmartDeviceModel;

// What a quick frame is, for what its delivery does.
enum class VanyxBQuickKind { manager, dp, queryUp, autoUp, autoUpWithResponse };

// A decrypted frame that the quick window holds until the device's next serial confirms it, with what its
// handling needs then. One kept across a restart comes back with neither a task nor a device, and still
// encrypted, until the device's next frame brings its record.
struct VanyxBHeldQuickFrame {
  VanyxBQuickKind kind = VanyxBQuickKind::manager;
  std::shared_ptr<VanyxBAdverstingQuickFrame> frame;
  std::shared_ptr<VanyxBAdverstingTask> running;
  bool matchedBefore = false;
  std::shared_ptr<VanyxSmartDeviceModel> device;
};

// The replay window of one home and node, with the pairing it counts for.
struct VanyxBQuickSerials {
  size_t pairingTag = 0;
  VanyxBQuickSerialWindow window;
  // The frames the window holds, by serial (modulo 65536); as many as it holds.
  std::map<uint64_t, VanyxBHeldQuickFrame> held;
  // The serial and payload of the last report acknowledged, while no later one was taken: that frame again
  // is the device sending once more for want of our acknowledgement.
  std::optional<std::pair<uint64_t, uint64_t>> lastAcknowledged;
};

class VanyxBQuickWindowKeeper {
 public:
  // How far a track counts on between two writes of its copies (half the manager's mark step).
  static constexpr uint64_t kCopiesKeptEvery = 16;

  // `marks`: where the windows are kept (a keeper without a secret keeps nothing).
  explicit VanyxBQuickWindowKeeper(std::unique_ptr<VanyxKeptMarks> marks);
  ~VanyxBQuickWindowKeeper();

  // The key of the window of a node in a home (the whole home id: two homes whose ids share their low 32
  // bits keep counters of their own).
  static std::string windowKey(int64_t homeId, const std::string& nodeId);
  // The tag that stands for `pairing` (the device, its local key, the home key) in the window of `key`
  // while this process runs: its stable digest, or the tag an earlier build kept for it (which is then kept
  // anew under the stable one, so that an upgrade does not forget the window).
  size_t pairingTagFor(const std::string& key, const std::string& pairing);
  // The window of `key` for the pairing `pairingTag` (0: whatever pairing it has): a new one starts from
  // what an earlier process kept for that pairing, another pairing afresh.
  VanyxBQuickSerials& windowFor(const std::string& key, size_t pairingTag);
  // The window's check of one serial; its kept track marks follow what it takes.
  VanyxBQuickSerialWindow::Verdict check(const std::string& key, VanyxBQuickSerials& serials, uint64_t sn,
                                         std::optional<uint64_t> payloadTag);
  // Keeps the frames the window of `key` holds (none: forgets them), for a restart.
  void keepHeldFrames(const std::string& key, const VanyxBQuickSerials& serials);
  // Writes the exact last serials of every window (a clean stop); returns when durable.
  void flush();

 private:
  void keepTracks(const std::string& key, const VanyxBQuickSerials& serials, const std::vector<uint64_t>& lastBefore);
  // Writes the copies of the window of `key` when they differ from what was written last.
  void keepCopies(const std::string& key, const VanyxBQuickSerials& serials);

  std::unique_ptr<VanyxKeptMarks> marks_;
  std::map<std::string, VanyxBQuickSerials> windows_;
  // The copies last written for each window.
  std::map<std::string, Value> keptCopies_;
};

}  // namespace vanyx
