/*
 * Keeps one process-wide, mutex-guarded list of registered device classes; readers get a copy
 * taken under the lock, so they can run the stored functions, or register another class, without
 * holding it.
 */
#include "device/device_class_registry.h"
#include "foundation/never_destroyed.h"

#include <mutex>

namespace vanyx {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<VanyxSmartDeviceClass> classes;
};

Registry& registry() {
  static NeverDestroyed<Registry> r;
  return *r;
}

}  // namespace

void VanyxRegisterDevice(VanyxSmartDeviceClass deviceClass) {
  std::lock_guard lock(registry().mutex);
  registry().classes.push_back(std::move(deviceClass));
}

std::vector<VanyxSmartDeviceClass> VanyxGetDeviceClasses() {
  std::lock_guard lock(registry().mutex);
  return registry().classes;
}

void VanyxResetDeviceClassesForTesting() {
  std::lock_guard lock(registry().mutex);
  registry().classes.clear();
}

}  // namespace vanyx
