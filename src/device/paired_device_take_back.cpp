#include "device/paired_device_take_back.h"

#include <memory>

#include "device/device_service.h"
#include "device/smart_device.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "sdk/session_end.h"

namespace vanyx {

namespace {

// Starts the device object's removal while its record is still cached; nothing when it is not.
void removeDeviceObject(const std::string& devId, const std::string& road) {
  auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
  if (!device) return;
  auto hold = vanyxsdk_holdSignOut();
  device->remove(
      [device, devId, road, hold] {
        VANYX_LOGI(kVanyxSmartDeviceKitLogModule, "[{}] removed the device object of {}", road, devId);
        hold->release();
      },
      [device, devId, road, hold](const VanyxError& error) {
        VANYX_LOGE(kVanyxSmartDeviceKitLogModule, "[{}] removing the device object of {} failed: {} {}", road, devId,
                   error.code, error.message);
        hold->release();
      });
}

}  // namespace

void vanyxsdk_takeBackPairedDevice(const std::string& devId, std::string_view road, std::function<void(bool)> done,
                                   VanyxTakeBackReach reach) {
  if (devId.empty()) {
    if (done) done(false);
    return;
  }
  VANYX_LOGI(kVanyxSmartDeviceKitLogModule, "[{}] taking back the unfinished device {}", road, devId);
  if (reach == VanyxTakeBackReach::WithDeviceObject) removeDeviceObject(devId, std::string(road));
  auto hold = vanyxsdk_holdSignOut();
  // The service lives until the cloud answered.
  auto service = std::make_shared<VanyxDeviceService>();
  service->removeDevice(
      devId, true,
      [service, hold, done, devId, road = std::string(road)] {
        VANYX_LOGI(kVanyxSmartDeviceKitLogModule, "[{}] took back {}", road, devId);
        if (done) done(true);
        hold->release();
      },
      [service, hold, done, devId, road = std::string(road)](const VanyxError& error) {
        VANYX_LOGE(kVanyxSmartDeviceKitLogModule, "[{}] taking back {} failed: {} {}", road, devId, error.code,
                   error.message);
        if (done) done(false);
        hold->release();
      });
}

}  // namespace vanyx
