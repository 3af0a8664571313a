// The boot-update flags of devices (whether a device's boot firmware is to be updated) live in the firmware
// update centre, above this folder. The centre installs these hooks at start-up so that the device object and
// the kits below it can set and read a device's flag; until then a flag set is dropped and every flag reads
// false. Both hooks may be called from any thread.
#pragma once

#include <functional>
#include <string>

namespace vanyx {

struct VanyxDeviceBootOTAHooks {
  std::function<void(const std::string& devId, bool bootOTA)> update;
  std::function<bool(const std::string& devId)> status;
};

// Installed once at start-up, before any device object is made; read-only afterwards.
VanyxDeviceBootOTAHooks& vanyxDeviceBootOTAHooks();

// The flag through the hooks: false while none are installed.
bool vanyxDeviceBootOTAStatus(const std::string& devId);
void vanyxDeviceUpdateBootOTA(const std::string& devId, bool bootOTA);

}  // namespace vanyx
