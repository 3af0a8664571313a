/*
 * Drops a locally activated device's link through its session's config manager, doing nothing when
 * either is absent.
 */
#include "ble/manager/smart_ble_local_device.h"

#include "ble/session/config_protocol.h"

namespace vanyx {

void VanyxSmartBLELocalDevice::disconnect() const {
  if (!deviceInfo_) return;
  if (auto config = deviceInfo_->configManager()) config->disconnectWithDeviceInfo(deviceInfo_, nullptr, nullptr);
}

}  // namespace vanyx
