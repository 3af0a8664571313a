#include "ble/session/frame_serial_check.h"

namespace vanyx {

bool VanyxBLEFrameSerialCheck::accept(uint32_t serial) {
  const uint32_t mask = (bits_ >= 32) ? 0xFFFFFFFFu : ((1u << bits_) - 1);
  serial &= mask;
  std::lock_guard lock(mutex_);
  if (last_) {
    const uint32_t ahead = (serial - *last_) & mask;
    if (ahead == 0 || ahead > (mask >> 1)) return false;
  }
  last_ = serial;
  return true;
}

void VanyxBLEFrameSerialCheck::reset() {
  std::lock_guard lock(mutex_);
  last_.reset();
}

}  // namespace vanyx
