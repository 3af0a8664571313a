#include "ota/ota_module.h"

#include <memory>

#include "device/device_firmware_requests.h"
#include "device/firmware_boot_flags.h"
#include "ota/firmware_service.h"
#include "ota/ota_center.h"

namespace vanyx {

void vanyxsdk_registerOtaModule() {
  vanyxDeviceFirmwareServiceFactory() = [] { return std::make_shared<VanyxFirmwareService>(); };
  auto& boot = vanyxDeviceBootOTAHooks();
  boot.update = [](const std::string& devId, bool bootOTA) {
    VanyxOTACenter::sharedInstance().updateBootOTAWithDevid(devId, bootOTA);
  };
  boot.status = [](const std::string& devId) {
    return VanyxOTACenter::sharedInstance().bootOTAStatusWithDeviceId(devId);
  };
}

void vanyxsdk_resetOtaModule() { VanyxOTACenter::sharedInstance().resetForTesting(); }

}  // namespace vanyx
