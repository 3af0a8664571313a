#include "beacon/receiver/b_serial_window.h"

#include <algorithm>

namespace vanyx {

VanyxBSerialWindow::VanyxBSerialWindow(uint64_t modulus, uint64_t wrapDistance)
    : modulus_(std::max<uint64_t>(modulus, 2)), wrapDistance_(std::clamp<uint64_t>(wrapDistance, 1, modulus_ - 1)) {}

bool VanyxBSerialWindow::isNew(uint64_t serial) const {
  if (!started_) return true;
  const uint64_t s = serial % modulus_;
  const uint64_t p = last_ % modulus_;
  if (s == p) return false;
  if (s < p && p - s < wrapDistance_) return false;
  // A serial shortly before the first one the window took (as far before it as a wrap may land past the
  // last) is what the device sent before it was first heard, a recording, not the counter coming round
  // after nearly a lap: until the window has guarded a whole span, where the floor below takes over.
  const uint64_t before = (start_ % modulus_ + modulus_ - s) % modulus_;
  if (before > 0 && before <= modulus_ - wrapDistance_ && last_ - start_ < wrapDistance_) return false;
  // The counter was at this value less than a lap ago: it comes round to it only a whole lap later.
  return last_ + (s + modulus_ - p) % modulus_ < floor_ + modulus_;
}

std::optional<uint64_t> VanyxBSerialWindow::stepTo(uint64_t serial) const {
  if (!started_ || !isNew(serial)) return std::nullopt;
  return (serial % modulus_ + modulus_ - last_ % modulus_) % modulus_;
}

bool VanyxBSerialWindow::accept(uint64_t serial) {
  if (!isNew(serial)) return false;
  const uint64_t s = serial % modulus_;
  if (!started_) {
    started_ = true;
    start_ = s;
    last_ = s;
    floor_ = s;
    return true;
  }
  last_ += (s + modulus_ - last_ % modulus_) % modulus_;
  if (last_ - floor_ > wrapDistance_) floor_ = last_ - wrapDistance_;
  return true;
}

std::optional<uint64_t> VanyxBSerialWindow::lastPosition() const {
  if (!started_) return std::nullopt;
  return last_;
}

std::optional<uint64_t> VanyxBSerialWindow::startPosition() const {
  if (!started_) return std::nullopt;
  return start_;
}

void VanyxBSerialWindow::restore(uint64_t kept, std::optional<uint64_t> start) {
  started_ = true;
  last_ = kept;
  // A start past the kept position is no start of this window (a mark kept by another): it starts here.
  start_ = start && *start <= kept ? *start : kept;
  floor_ = std::max(start_, kept - std::min(kept, wrapDistance_));
}

}  // namespace vanyx
