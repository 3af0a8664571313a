/*
 * Both checks take the online flag from a device model record, and an id without a record gives
 * false flags instead of a failure.
 */
#include "scene/model/scene_device_check.h"

#include "device/smart_device.h"
#include "device_model/records/device_model.h"
#include "scene/model/scene_target_lookup.h"

namespace vanyx::scene {

bool isDeviceEntryValid(const std::string& entityId, bool devDelMark) {
  auto device = VanyxSmartDevice::deviceWithDeviceId(entityId);
  auto record = device ? device->deviceModel() : nullptr;
  // Without a record the online state is unknown, which counts as invalid whatever devDelMark
  // says.
  if (!record || !record->isOnline()) return false;
  return !devDelMark;
}

CachedDeviceState cachedDeviceState(const std::string& entityId) {
  auto record = deviceModelWithId(entityId);
  if (!record) return {};
  return {true, record->isOnline()};
}

}  // namespace vanyx::scene
