// VanyxBQuickSerialWindow: the replay window of one quick beacon's 16-bit answer serial. The serial travels
// in clear header bytes that only a keyless CRC covers, and neither the cipher (no nonce, no associated data)
// nor the plaintext (DP bytes alone) binds it, so anyone on the air can give a recorded payload any serial.
// What this window holds against that:
// - a serial counts once, with the wrap rule of a 16-bit counter (a serial below the last one is a wrap only
//   when at least kWrapDistance below it; what the counter passed less than a lap ago stays refused);
// - a forward step of two or more whose payload repeats one of the last payloads taken is a recorded payload
//   under a new serial, not the device's next report, and is refused;
// - a step of more than kJumpStep (not a wrap) opens a second track instead of moving the one the device
//   counts on: the device's own next numbers stay accepted, so a forged jump locks out no genuine report. Of
//   two tracks, a third jump replaces the one that took a frame least recently.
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

  // One run of serials; positions on the unwrapped count.
  struct Track {
    uint64_t last = 0;   // the last serial taken on it
    uint64_t floor = 0;  // the oldest one still guarded against a lap
    uint64_t takenAt = 0;  // the window's frame count when it last took one (which track is stale)
  };

  // True when `serial` (modulo 65536) is new: it then counts. `payloadTag` names the payload as received (a
  // digest); none when the caller has no payload.
  bool accept(uint64_t serial, std::optional<uint64_t> payloadTag = std::nullopt);

  // The tracks, for keeping them across restarts; restore() starts from kept ones (each refusing what is at
  // or below its last position).
  const std::vector<Track>& tracks() const { return tracks_; }
  void restore(std::vector<Track> tracks);

 private:
  // Where `serial` lands on `track`: its unwrapped position, or none when the track refuses it (a repeat, an
  // older serial, a lap). `wrapped` tells a step across the counter's wrap.
  std::optional<uint64_t> positionOn(const Track& track, uint64_t serial, bool* wrapped) const;
  bool isRecentPayload(std::optional<uint64_t> tag) const;
  void rememberPayload(std::optional<uint64_t> tag);

  std::vector<Track> tracks_;
  std::array<uint64_t, kRecentPayloadLimit> recent_{};
  size_t recentCount_ = 0;
  size_t recentNext_ = 0;
  uint64_t frames_ = 0;
};

}  // namespace vanyx
