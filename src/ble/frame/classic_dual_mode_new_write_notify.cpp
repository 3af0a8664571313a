#include "ble/frame/classic_dual_mode_new_write_notify.h"

#include <algorithm>

namespace vanyx {

namespace {
constexpr size_t kDualModeChunkSize = 20;
constexpr double kDualModeWriteTimeout = 0.1;
// 55 AA, two bytes, the 16-bit data length, and one byte after the data.
constexpr int64_t kDualModeFrameOverhead = 7;
constexpr size_t kDualModeLengthEnd = 6;
}  // namespace

std::shared_ptr<VanyxBLEClassicDualModeNewWriteNotify> VanyxBLEClassicDualModeNewWriteNotify::create() {
  std::shared_ptr<VanyxBLEClassicDualModeNewWriteNotify> layer(new VanyxBLEClassicDualModeNewWriteNotify());
  layer->attach();
  return layer;
}

void VanyxBLEClassicDualModeNewWriteNotify::writeDataWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t,
                                                                    const Bytes& frame, VanyxBLEDataSuccess,
                                                                    VanyxFailureError) {
  if (!device) return;
  enqueueFrame(device->fields().writeCharacteristic, [frame] {
    std::vector<SubpacketWrite> chunks;
    for (size_t offset = 0; offset < frame.size(); offset += kDualModeChunkSize) {
      const size_t end = std::min(frame.size(), offset + kDualModeChunkSize);
      chunks.push_back({Bytes(frame.begin() + offset, frame.begin() + end), WriteMode::ByProperty,
                        kDualModeWriteTimeout, false});
    }
    return chunks;
  });
}

void VanyxBLEClassicDualModeNewWriteNotify::reassemble(const Bytes& notification) {
  if (notification.size() >= 2 && notification[0] == 0x55 && notification[1] == 0xAA) {
    if (notification.size() >= kDualModeLengthEnd) dataLength_ = (notification[4] << 8) | notification[5];
    packagingData_ = notification;
  } else {
    packagingData_.insert(packagingData_.end(), notification.begin(), notification.end());
  }
  const auto expected = dataLength_ + kDualModeFrameOverhead;
  const auto held = static_cast<int64_t>(packagingData_.size());
  if (held > expected || packagingData_.size() > vanyxBLEMaxFrameLength()) {
    // Past its announced end the buffer can never complete: drop it and wait for the next 55 AA.
    packagingData_.clear();
    dataLength_ = 0;
    return;
  }
  if (held == 0 || held != expected) return;
  Bytes frame = std::move(packagingData_);
  packagingData_.clear();
  dataLength_ = 0;
  if (auto receiver = delegate()) receiver->didPackagedNotifyData(frame);
}

}  // namespace vanyx
