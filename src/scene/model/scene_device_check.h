// The two ways a scene condition or action judges the device it names: through the device object (as the
// scene lists show validity) and through the core cache record alone (as the editor checks a device
// before saving). One place, so that conditions and actions agree.
#pragma once

#include <string>

namespace vanyx::scene {

// Valid when a device object exists for the id, its record is online and the entry is not marked deleted.
bool isDeviceEntryValid(const std::string& entityId, bool devDelMark);

// Whether the cached device record is online, and whether any record is cached at all.
struct CachedDeviceState {
  bool cached = false;
  bool online = false;
};
CachedDeviceState cachedDeviceState(const std::string& entityId);

}  // namespace vanyx::scene
