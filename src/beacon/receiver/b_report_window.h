// VanyxBReportWindow: what one version 1 device's frames count for, by the serial under its key. Reports
// and answers count on one 24-bit counter of the device; a report counts only when its serial is newer than
// the device's last report (a wrapped counter being taken within 9,999 steps past its wrap); every other
// answer is told, marked as repeating an earlier one when its block is among the device's last answers, or
// its serial at or below where the device had counted to before a restart.
//
// A frame more than kJumpStep serials past the furthest the device is known to have counted (report or
// answer) is held, not counted: only a clear header names its command, so a block the phone itself sealed
// under the key (a command, as anyone on the air records it) can be framed as the device's answer, and now
// and then its check holds, under a serial anywhere on the counter. Counted, it would move the windows past
// the device's own next serials. A held frame is confirmed, and counted just before it, by a frame at most
// kJumpStep serials past it (the device went on counting from there); the frames of at most
// kHeldSerialLimit serials wait at once, the serial held longest going first. So a device that was out of
// hearing for more than kJumpStep serials has its first frame counted with its next one, and a forged jump
// moves nothing.
//
// One exception keeps a command from failing for it: an answer (not a report) that a task of this phone
// waits for from this very device is told at once, though still held: it moves nothing until its
// confirmation counts it, which then tells nothing more. A forged one could only finish the task that waits,
// as an answer inside the window could; the device's own next serials stay open. Its block is remembered
// (kept across a restart) so that it is told once.
//
// What outlives the process (Kept): the last and first positions of the three windows and the blocks told
// that way. Restored from it, the window decides as it would have without the restart, except for the
// frames it held then (they are not kept) and for answers it heard before: those at or below the kept
// positions count as repeats. Not thread-safe; its owner guards it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "beacon/receiver/b_serial_window.h"

namespace vanyx {

class VanyxBReportWindow {
 public:
  static constexpr uint64_t kModulus = uint64_t{1} << 24;
  static constexpr uint64_t kWrapDistance = kModulus - 9'999;
  static constexpr uint64_t kJumpStep = 1024;
  static constexpr size_t kHeldSerialLimit = 8;
  static constexpr size_t kRecentAnswerLimit = 32;
  static constexpr size_t kToldAheadLimit = 8;

  struct Frame {
    uint64_t serial = 0;  // as decrypted (taken modulo the counter)
    uint8_t command = 0;
    bool report = false;  // a DP report (commands 5 and 6)
    uint64_t digest = 0;  // of the sealed block: the same block is the same frame
    uint64_t ticket = 0;  // the owner's name for the frame
  };
  struct Told {
    uint64_t ticket = 0;
    bool repeat = false;  // it repeats an earlier answer
    bool unconfirmed = false;  // told while held: its serial moved nothing
  };
  // A window's position pair: its last serial and its first one, on its own unwrapped count.
  struct KeptWindow {
    std::optional<uint64_t> last;
    std::optional<uint64_t> start;
  };
  struct Kept {
    KeptWindow reports;
    KeptWindow answers;
    KeptWindow count;  // none kept (an earlier build): rebuilt from the other two
    std::vector<uint64_t> toldAhead;
  };

  // What to tell of `frame` now, in the device's order: held frames it confirms, then itself unless it is
  // held or refused. `awaited`: a task of this phone waits for an answer from this device.
  std::vector<Told> take(const Frame& frame, bool awaited);
  // Whether the frame named `ticket` is held.
  bool holds(uint64_t ticket) const;

  Kept kept() const;
  void restore(const Kept& kept);
  // The first and told-ahead parts of kept() change rarely: true once after each change.
  bool takeRareChange();

 private:
  struct Held {
    Frame frame;
    bool told = false;
  };
  std::optional<Told> count(const Frame& frame);
  void countTold(const Frame& frame);
  bool countedBeforeRestart(uint64_t serial) const;
  bool recentAnswer(uint64_t digest) const;
  void rememberAnswer(uint64_t digest);
  void hold(const Frame& frame, bool awaited, std::vector<Told>& told);

  VanyxBSerialWindow reports_{kModulus, kWrapDistance};
  VanyxBSerialWindow answers_{kModulus, kWrapDistance};
  // The furthest the device is known to have counted, report or answer: what a jump is measured from.
  VanyxBSerialWindow count_{kModulus, kWrapDistance};
  // Where the count stood when restored: an answer at or below it (a serial the count has passed, no later
  // on it than that) is one the device gave before the restart.
  std::optional<uint64_t> countBefore_;
  // Frames held for their confirmation, by serial (modulo the counter) and command: a copy under another
  // command byte is no other frame of the device, and takes no room of its own. Serials oldest first.
  std::map<std::pair<uint64_t, uint8_t>, Held> held_;
  std::vector<uint64_t> heldSerials_;
  std::array<uint64_t, kRecentAnswerLimit> recentAnswers_{};
  size_t recentCount_ = 0;
  size_t recentNext_ = 0;
  // Blocks told while held, oldest first.
  std::vector<uint64_t> toldAhead_;
  bool rareChange_ = false;
};

}  // namespace vanyx
