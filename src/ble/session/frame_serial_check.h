// VanyxBLEFrameSerialCheck: the replay check of the frames one link receives from a device of the older
// generations. A frame's number must move forward on the link (in serial-number arithmetic over `bits` bits:
// ahead by 1 to half the number space), so a notification re-injected on the link is dropped rather than
// applied again. The first number after a link-up is taken as it comes (the device may have restarted).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace vanyx {

class VanyxBLEFrameSerialCheck {
 public:
  explicit VanyxBLEFrameSerialCheck(unsigned bits) : bits_(bits) {}

  // True when `serial` moves forward (it is then the last one); false for a repeat or an older number.
  // Any thread.
  bool accept(uint32_t serial);
  // A new link: the next number is taken as it comes.
  void reset();

 private:
  const unsigned bits_;
  std::mutex mutex_;
  std::optional<uint32_t> last_;
};

}  // namespace vanyx
