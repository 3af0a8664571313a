// VanyxBQuickSerialWindow: the replay window of one quick beacon's 16-bit answer serial. The serial travels
// in clear header bytes that only a keyless CRC covers, and neither the cipher (no nonce, no associated data)
// nor the plaintext (DP bytes alone) binds it, so anyone on the air can give a recorded payload any serial.
// A payload is sealed, so a new one is the device's, but "new" only means "not among the last few": a
// recording older than that memory looks new. What no one can forge cheaply is missing: even consecutive
// serials can be copies. So the window never lets a frame it cannot trust move the count the device's next
// serials are judged by; it opens another count beside it instead, and only costs the device a report's
// delay, never a report.
//
// - Tracks. A track is a run of serials (positions on the unwrapped count). Seen from a track, a serial is
//   refused when it is the track's last one or less than kRefusedBehind behind it (a replay of what the
//   device just said); it is passed when the track was there less than a lap ago (kWrapDistance at most):
//   an old serial, or the device after a gap of nearly a lap; else it lies ahead. A serial is refused only
//   when every track refuses it.
// - Only a step of one moves a track (the device counting on, or a copy under the very next serial, which
//   the wire form lets anyone send first). Any other frame is taken on a track of its own, never moving one:
//   at once when nothing doubts it, else held. Doubtful: a payload among the last kRecentPayloadLimit taken
//   (a door sensor repeats its two states; a recording does too), or a serial that a track passed.
// - A held frame is confirmed by the device counting on past it: a frame taken later (the one at the serial
//   after it, or any taken without doubt) that lies further ahead of where the held frame was measured from
//   (the track nearest behind it then) than the held frame does. Confirmed frames are taken first, oldest
//   first. A serial that a track took, step by step, less than kRefusedBehind ago is never held: it is the
//   device sending again, or a copy; a held frame whose serial a track takes goes. But for one a copy took:
//   see below.
// - The track furthest back never gives way to a new one (the other one, or the one that took a frame least
//   recently, does). Nothing but a step of one moves it, so whatever an attacker adds, the device's own next
//   serial lies ahead of it or is passed, taken or held, never refused; the one way around is a recording
//   under the serial the device sends next (what takes it is a step of one, as the device's own next report
//   is), and a run of them, each under the serial after the last one, which moves the track as far.
// - Copies. A step whose payload is a recent one (a copy, or the device saying the same again) is marked on
//   its track, for as long as the track refuses its serial. A frame under a marked serial whose payload is
//   none of the recent ones (nor one a held frame carries) is no copy: it is the device's own report whose
//   serial a copy took first (or an older recording, which a serial ahead gets uploaded as readily), so it
//   is held, not refused, as from the serial before it; unless the track furthest back took that serial as
//   a step of its own, unmarked (the device's report there, sent again). A frame held so confirms the ones
//   held so at serials less than kRefusedBehind behind it (the device's next report, held in turn), and any
//   frame taken confirms it: after a run of copies of any length the device's next reports wait one report
//   each, and none is lost. At most kCopyHeldLimit wait so (the oldest goes: a forger must add that many
//   between two of the device's reports to make one lost). The marks are a bitset by distance from the
//   track's last serial (kRefusedBehind bits), compared with the recent payloads rather than with the
//   copy's own: 128 bytes a track, kept across a restart, where the window's memory of payloads is not; a
//   copy played again after a restart, or once sixteen others came since, is then held and uploaded again
//   (an old recording, as one under a serial ahead is), and a device whose report there repeats a recent
//   payload (a door sensor's state) is refused as a copy. A step of a payload that is not recent is not
//   marked (nothing tells it from the device's own next report): a run of such steps needs as many
//   recordings older than that memory, and costs the device as many reports.
// - A track that another has lapped (2 kRefusedBehind from a whole lap) would refuse the serials just ahead
//   of that one: it no longer refuses, it only doubts.
// - Held frames near a track (2 to kJumpStep ahead of it: the device's next step confirms them) are never
//   given up for other frames; one per serial (the first) is held. Of the others, far from every track, at
//   most kFarHeldLimit wait (the oldest goes): a device back from a long gap while a forger floods more than
//   that between two of its reports, as a jammer could, waits longer.
// - The device's answer. Only a frame taken as the next serial of the track furthest back is `anchored`: an
//   owner that answers the device's report with a command carrying its payload answers no other frame (a
//   step of a track opened ahead is a step of a recording's as readily as of the device after a gap, and a
//   confirmed frame is no longer the device's last).
// - Tracks and held frames are the window's whole state: kept across a restart, they go on as before. A
//   track kept as a mark written above its last serial (after a crash) took, as far as it knows, that mark
//   alone: the frames held below it are confirmed by its next step all the same.
// Not thread-safe; its owner guards it.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vanyx {

class VanyxBQuickSerialWindow {
 public:
  static constexpr uint64_t kModulus = 65536;
  // A track's guarded span: how long a serial it passed stays "passed" (a lap less what lies ahead).
  static constexpr uint64_t kWrapDistance = 55537;
  // Serials this close behind a track's last one are refused by it.
  static constexpr uint64_t kRefusedBehind = 1024;
  // Held frames at most this far ahead of a track are near it.
  static constexpr uint64_t kJumpStep = 64;
  static constexpr size_t kTrackLimit = 2;
  static constexpr size_t kRecentPayloadLimit = 16;
  // Held frames far from every track, at once (the oldest goes first).
  static constexpr size_t kFarHeldLimit = 4;
  // Held frames under serials a copy took, at once (the oldest goes first).
  static constexpr size_t kCopyHeldLimit = 16;

  // One run of serials; positions on the unwrapped count.
  struct Track {
    uint64_t last = 0;     // the last serial taken on it
    uint64_t floor = 0;    // the oldest one still guarded against a lap
    uint64_t takenAt = 0;  // the window's frame count when it last took one (which track is stale)
    uint64_t start = 0;    // where it opened: it took every serial from here to `last`
    // Bit i: the serial i behind `last` was taken as a step with a recent payload (a copy, as far as the
    // window can tell). None for a kept track that was written before copies were marked.
    std::bitset<kRefusedBehind> copies{};
  };
  // A frame waiting for its confirmation.
  struct Held {
    uint64_t serial = 0;  // modulo 65536
    std::optional<uint64_t> tag;
    uint64_t from = 0;  // the last position of the track it was measured from when held (the position
                        // just before it: held under a serial a copy took)
  };

  enum class Outcome { refused, held, taken };
  struct Verdict {
    Outcome outcome = Outcome::refused;
    // Taken as the next serial of a track (a step of one), or as the first serial of an empty window.
    bool step = false;
    // Taken as the next serial of the track furthest back (or as an empty window's first): the one track no
    // frame can move but a step of one. Whatever else an attacker adds lies ahead of it, on a track of its
    // own, so this is the only frame that can be the device's next serial (or a copy under exactly that).
    bool anchored = false;
    // Its payload is one the window took lately (under another serial).
    bool recentPayload = false;
    // Serials (modulo 65536) of held frames that this frame confirmed: taken just before it, oldest first.
    std::vector<uint64_t> confirmed;
  };

  // What the window makes of `serial` (modulo 65536): taken (it then counts), held until the device's count
  // confirms it, or refused. `payloadTag` names the payload as received (a digest); none when the caller has
  // no payload (a serial alone is never doubted for its payload).
  Verdict check(uint64_t serial, std::optional<uint64_t> payloadTag = std::nullopt);
  // True when check() takes the serial at once.
  bool accept(uint64_t serial, std::optional<uint64_t> payloadTag = std::nullopt) {
    return check(serial, payloadTag).outcome == Outcome::taken;
  }
  // True while a frame of this serial (modulo 65536) is held.
  bool holds(uint64_t serial) const;

  // The state, for keeping it across restarts; restore() starts from kept tracks (each refusing what is at or
  // just below its last position) and held frames.
  const std::vector<Track>& tracks() const { return tracks_; }
  const std::vector<Held>& held() const { return held_; }
  void restore(std::vector<Track> tracks, std::vector<Held> held = {});

 private:
  enum class Zone { refused, passed, ahead };
  struct Seen {
    Zone zone = Zone::refused;
    uint64_t ahead = 0;  // passed or ahead: how far ahead of the track's last serial it would land
  };
  // Where a serial lands: refused by every track, a step of one, or on a track of its own counted from the
  // nearest track behind it.
  struct Placement {
    // overCopy: under a serial a copy took, with a payload that is none of the recent ones.
    enum class Kind { refused, first, step, own, overCopy } kind = Kind::refused;
    size_t track = 0;       // step: the track it moves; own: the track it counts from
    uint64_t position = 0;  // on the unwrapped count
    bool doubtful = false;  // it could be a recording: held until confirmed
  };

  // True when another track is nearly a lap ahead of it.
  bool lapped(const Track& track) const;
  Seen seenFrom(const Track& track, uint64_t serial) const;
  Placement place(uint64_t serial, std::optional<uint64_t> tag) const;
  // True when a track took this serial, step by step, less than kRefusedBehind ago.
  bool walked(uint64_t serial) const;
  // Where a copy took this serial: some track marks it, and the track furthest back did not take it as a step
  // of its own.
  std::optional<uint64_t> copyPosition(uint64_t serial) const;
  // True when the frame is held under a serial a copy took (measured from the serial just before it).
  static bool overCopy(const Held& held) { return (held.from + 1) % kModulus == held.serial; }
  // Holds a frame under a serial a copy took, and takes the frames held so just behind it: answers their serials.
  std::vector<uint64_t> holdOverCopy(uint64_t serial, std::optional<uint64_t> tag, uint64_t position);
  // True when the held frame is 2 to kJumpStep ahead of a track.
  bool near(uint64_t serial) const;
  // Takes the held frames that `serial` confirms (oldest first) and answers their serials.
  std::vector<uint64_t> takeConfirmed(uint64_t serial);
  void take(const Placement& placement, std::optional<uint64_t> tag, bool recentPayload);
  void hold(uint64_t serial, std::optional<uint64_t> tag, uint64_t from);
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
