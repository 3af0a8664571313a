#include "ota/ota_module.h"

#include <memory>

#include "device/device_firmware_requests.h"
#include "ota/firmware_service.h"

namespace vanyx {

void vanyxsdk_registerOtaModule() {
  vanyxDeviceFirmwareServiceFactory() = [] { return std::make_shared<VanyxFirmwareService>(); };
}

}  // namespace vanyx
