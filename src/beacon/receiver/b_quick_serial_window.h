// VanyxBQuickSerialWindow: the replay window of one quick beacon's 16-bit answer serial. The serial travels
// in clear header bytes that only a keyless CRC covers, and neither the cipher (no nonce, no associated data)
// nor the plaintext (DP bytes alone) binds it, so anyone on the air can give a recorded payload any serial.
// What this window holds against that, without ever costing the device a report for good:
// - a serial counts once, with the wrap rule of a 16-bit counter (a serial below the last one is a wrap only
//   when at least kWrapDistance below it; what the counter passed less than a lap ago stays refused);
// - a frame the window cannot tell from a recording given a new serial is held, not refused: a forward step
//   of two or more whose payload repeats one of the last payloads taken (a device that repeats a few states,
//   a door sensor, does that after every report missed), a jump with such a payload, and a jump to a serial
//   that another track already passed. The device's count confirms what it held: a frame taken without
//   doubt (a step of one, a new payload), or a doubtful one right after a held one, confirms every held
//   frame at most kJumpStep serials below it, and those are taken first, oldest first. So a genuine device
//   is taken again within two of its own reports after a gap of any length, and none of its reports is
//   lost (unless more than kHeldLimit frames wait at once); a recording gets through this way only with a
//   copy under the serial after it, or under a serial the device's own count then skips, which the wire
//   form lets anyone do anyway;
// - a step of more than kJumpStep (not a wrap) opens a second track instead of moving the one the device
//   counts on: the device's own next numbers stay accepted, so a forged jump locks out no genuine report. A
//   jump never replaces the track furthest back: every serial ahead of it still has a track to count from,
//   so forged jumps, however many and kept across restarts, leave the device's next serials taken or held
//   for their confirmation, not refused.
// Not thread-safe; its owner guards it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vanyx {

class VanyxBQuickSerialWindow {
 public:
  static constexpr uint64_t kModulus = 65536;
  static constexpr uint64_t kWrapDistance = 55537;
  // The device's own steps: larger forward steps are taken, but on a track of their own.
  static constexpr uint64_t kJumpStep = 64;
  static constexpr size_t kTrackLimit = 2;
  static constexpr size_t kRecentPayloadLimit = 16;
  // Frames held for their confirmation at once (the oldest goes first).
  static constexpr size_t kHeldLimit = 4;

  // One run of serials; positions on the unwrapped count.
  struct Track {
    uint64_t last = 0;   // the last serial taken on it
    uint64_t floor = 0;  // the oldest one still guarded against a lap
    uint64_t takenAt = 0;  // the window's frame count when it last took one (which track is stale)
  };

  enum class Outcome { refused, held, taken };
  struct Verdict {
    Outcome outcome = Outcome::refused;
    // Taken as a jump, on a track of its own: nothing the device is known to have counted to.
    bool jump = false;
    // Serials (modulo 65536) of held frames that this frame confirmed: taken just before it, oldest first.
    std::vector<uint64_t> confirmed;
  };

  // What the window makes of `serial` (modulo 65536): taken (it then counts), held until the device's next
  // serial confirms it, or refused. `payloadTag` names the payload as received (a digest); none when the
  // caller has no payload.
  Verdict check(uint64_t serial, std::optional<uint64_t> payloadTag = std::nullopt);
  // True when check() takes the serial at once.
  bool accept(uint64_t serial, std::optional<uint64_t> payloadTag = std::nullopt) {
    return check(serial, payloadTag).outcome == Outcome::taken;
  }
  // True while a frame of this serial (modulo 65536) is held.
  bool holds(uint64_t serial) const;

  // The tracks, for keeping them across restarts; restore() starts from kept ones (each refusing what is at
  // or below its last position). Held frames are not kept: a device's next serial is taken or held anew.
  const std::vector<Track>& tracks() const { return tracks_; }
  void restore(std::vector<Track> tracks);

 private:
  struct Held {
    uint64_t serial = 0;
    std::optional<uint64_t> tag;
  };
  // Where a serial lands: refused (a repeat, an older serial, a lap, or nothing to count it from), a step on
  // a track, a jump from one, or the first serial of an empty window.
  struct Placement {
    enum class Kind { refused, first, step, jump } kind = Kind::refused;
    size_t track = 0;        // step: the track it moves; jump: the track it comes from
    uint64_t position = 0;   // on the unwrapped count
    bool doubtful = false;   // it could be a recording: held until confirmed
  };

  // Where `serial` lands on `track`: its unwrapped position, or none when the track refuses it (a repeat, an
  // older serial, a lap). `wrapped` tells a step across the counter's wrap.
  std::optional<uint64_t> positionOn(const Track& track, uint64_t serial, bool* wrapped) const;
  Placement place(uint64_t serial, std::optional<uint64_t> tag) const;
  void take(const Placement& placement, std::optional<uint64_t> tag);
  // Takes the held frames that `serial` continues the count from (oldest first) and answers their serials.
  std::vector<uint64_t> takeConfirmed(uint64_t serial);
  void hold(uint64_t serial, std::optional<uint64_t> tag);
  bool isRecentPayload(std::optional<uint64_t> tag) const;
  void rememberPayload(std::optional<uint64_t> tag);

  std::vector<Track> tracks_;
  std::vector<Held> held_;  // oldest first
  std::array<uint64_t, kRecentPayloadLimit> recent_{};
  size_t recentCount_ = 0;
  size_t recentNext_ = 0;
  uint64_t frames_ = 0;
};

}  // namespace vanyx
