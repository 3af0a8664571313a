#include "ble/session/classic_dual_mode_new_config.h"

#include "ble/frame/write_notify_protocol.h"

namespace vanyx {

namespace {

constexpr size_t kDualModeCommandByteAt = 3;

}  // namespace

std::shared_ptr<VanyxBLEClassicDualModeNewConfig> VanyxBLEClassicDualModeNewConfig::create() {
  std::shared_ptr<VanyxBLEClassicDualModeNewConfig> config(new VanyxBLEClassicDualModeNewConfig());
  config->observeLifecycle();
  return config;
}

uint64_t VanyxBLEClassicDualModeNewConfig::commandKeyOf(const Bytes& frame) {
  return frame.size() > kDualModeCommandByteAt ? frame[kDualModeCommandByteAt] : 0;
}

void VanyxBLEClassicDualModeNewConfig::publishCommandWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t type,
                                                                    const Bytes& data, double timeout, bool needAck,
                                                                    VanyxBLEDataSuccess success,
                                                                    VanyxFailureError failure) {
  if (timeout != 0 || !needAck) {
    VanyxBLEBaseNewConfig::publishCommandWithDeviceInfo(device, type, data, timeout, needAck, std::move(success),
                                                        std::move(failure));
    return;
  }
  if (!deviceInfo()) setDeviceInfo(device);
  auto target = device ? device : deviceInfo();
  addCMDTokenWithDeviceInfo(target, commandKeyOf(data), data, 0, success, failure);
  // The packet layer never calls the blocks: the answering frame does, through the token.
  if (auto layer = writeNotifyManager()) layer->writeDataWithDeviceInfo(target, type, data, success, failure);
}

void VanyxBLEClassicDualModeNewConfig::didPackagedNotifyData(const Bytes& frame) {
  if (auto token = getCMDTokenWithType(commandKeyOf(frame))) successHandler(token, frame);
}

}  // namespace vanyx
