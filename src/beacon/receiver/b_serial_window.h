// VanyxBSerialWindow: the replay window over one device's wrapping serial counter. A serial counts once:
// it must be newer than the last one accepted, a serial below the last one is taken as the counter having
// wrapped only when it is at least `wrapDistance` below it, and a serial that the counter already passed
// less than one lap ago stays refused after the wrap (a recording of it, not the device coming round
// again). A serial at most the wrap's slack (modulus - wrapDistance) before the first one accepted is the
// device's past, refused too. Not thread-safe; its owner guards it.
#pragma once

#include <cstdint>
#include <optional>

namespace vanyx {

class VanyxBSerialWindow {
 public:
  // `modulus`: the counter runs 0 .. modulus - 1 and starts again at 0 (at least 2); `wrapDistance`: how far
  // below the last serial a wrapped one must be (1 .. modulus - 1).
  VanyxBSerialWindow(uint64_t modulus, uint64_t wrapDistance);

  // True when `serial` (taken modulo the counter's range) is new: it is then the last serial. The first
  // serial heard is always new.
  bool accept(uint64_t serial);
  // True when accept() would take `serial`; changes nothing.
  bool isNew(uint64_t serial) const;
  // How many steps of the counter `serial` lies past the last serial accepted, when it is new (accept()
  // would take it); none when it is not, or before the first serial.
  std::optional<uint64_t> stepTo(uint64_t serial) const;
  // The last serial accepted, as a position on the unwrapped count (kept across restarts); none before the
  // first.
  std::optional<uint64_t> lastPosition() const;
  // The position of the first serial accepted, on the same count: the window has guarded every serial from
  // there to the last one (kept with it, so that a restart guards no more and no less); none before the first.
  std::optional<uint64_t> startPosition() const;
  // Goes on as the window kept as (`kept`, `start`) did: position `kept` the last serial accepted, every
  // serial from `start` to it guarded as before. With no start kept, the window starts at `kept`: it and the
  // serials less than the wrap distance before it stay refused, and nothing else is guarded.
  void restore(uint64_t kept, std::optional<uint64_t> start);

 private:
  uint64_t modulus_;
  uint64_t wrapDistance_;
  bool started_ = false;
  // Positions on the unwrapped count: the first serial accepted, the last one and the oldest one still
  // guarded, which is the later of the first one and wrapDistance_ before the last: the last and the floor
  // stay at most wrapDistance_ apart, so that a wrap the rule above admits is never taken for a recording.
  uint64_t start_ = 0;
  uint64_t last_ = 0;
  uint64_t floor_ = 0;
};

}  // namespace vanyx
