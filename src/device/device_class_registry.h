// The device-class registry: kit subclasses of VanyxSmartDevice (BLE, vendor mesh, SIG mesh, beacon, the
// Matter kit) register a description of themselves at start-up, and the device object asks them in
// registration order which one serves a device (see VanyxSmartDevice::batchedDevice).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vanyx {

class VanyxSmartDevice;

// One registered class. An empty function stands for an operation the class does not implement.
struct VanyxSmartDeviceClass {
  std::string name;
  // Whether the class serves a device of this derived device type.
  std::function<bool(uint64_t deviceType)> canHandleMessage;
  // For Matter devices: asked with true and the record's isOriginMatter.
  std::function<bool(bool isMatter, bool isOrigin)> canHandleMatterMessage;
  // Makes the kit object of a cached device (none when the device is not cached). A class without it is
  // not a device class and is skipped.
  std::function<std::shared_ptr<VanyxSmartDevice>(const std::string& devId)> deviceWithDeviceId;
};

// Appends a class to the process-wide list (thread-safe). The list never shrinks.
void VanyxRegisterDevice(VanyxSmartDeviceClass deviceClass);
// The registered classes in registration order.
std::vector<VanyxSmartDeviceClass> VanyxGetDeviceClasses();
// Empties the list (tests).
void VanyxResetDeviceClassesForTesting();

}  // namespace vanyx
