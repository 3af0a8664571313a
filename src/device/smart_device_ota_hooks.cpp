// The firmware update hooks of VanyxSmartDevice: the base answers of the kit transfer operations and the
// boot-update flag, kept by the update centre through the hook table it installs.
#include "device/firmware_boot_flags.h"
#include "device/smart_device.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

VanyxDeviceBootOTAHooks& vanyxDeviceBootOTAHooks() {
  static NeverDestroyed<VanyxDeviceBootOTAHooks> hooks;
  return *hooks;
}

bool vanyxDeviceBootOTAStatus(const std::string& devId) {
  const auto& status = vanyxDeviceBootOTAHooks().status;
  return status ? status(devId) : false;
}

void vanyxDeviceUpdateBootOTA(const std::string& devId, bool bootOTA) {
  const auto& update = vanyxDeviceBootOTAHooks().update;
  if (!update) {
    VANYX_LOGW(kVanyxSmartKitLogModule, "[ota] no update centre: boot flag of {} dropped", devId);
    return;
  }
  update(devId, bootOTA);
}

void VanyxSmartDevice::updateBootOTAWithSingleBootStatus(bool bootOTA) { vanyxDeviceUpdateBootOTA(devId_, bootOTA); }

void VanyxSmartDevice::prepareForOTAWithSuccess(VanyxSuccessHandler /*success*/, VanyxFailureError failure) {
  if (failure) failure(vanyxsdk_OTADefaultErrorWithCode(VanyxOTAErrorSystem));
}

void VanyxSmartDevice::sendOTAData(const Bytes& /*image*/, const VanyxFirmwareUpgradeModelPtr& /*firmware*/,
                                   VanyxSuccessHandler /*success*/, VanyxFailureError failure) {
  if (failure) failure(vanyxsdk_OTADefaultErrorWithCode(VanyxOTAErrorSystem));
}

}  // namespace vanyx
