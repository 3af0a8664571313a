#include "ble/core/cmd_token.h"

namespace vanyx {

VanyxBLECMDToken::VanyxBLECMDToken(uint64_t cmdType, Bytes data, std::weak_ptr<VanyxBLEDeviceInfoProtocol> deviceInfo,
                                   VanyxBLEDataSuccess success, VanyxFailureError failure)
    : cmdType_(cmdType),
      data_(std::move(data)),
      deviceInfo_(std::move(deviceInfo)),
      completion_(std::move(success), std::move(failure)) {}

std::shared_ptr<VanyxBLEGCDTimer> VanyxBLECMDToken::timer() const {
  std::lock_guard lock(mutex_);
  return timer_;
}

void VanyxBLECMDToken::setTimer(std::shared_ptr<VanyxBLEGCDTimer> timer) {
  std::lock_guard lock(mutex_);
  timer_ = std::move(timer);
}

void VanyxBLECMDToken::setDroppedAt(MonoTime when) {
  std::lock_guard lock(mutex_);
  droppedAt_ = when;
}

bool VanyxBLECMDToken::isDroppable(MonoTime now) const {
  std::lock_guard lock(mutex_);
  return droppedAt_ && now >= *droppedAt_;
}

}  // namespace vanyx
