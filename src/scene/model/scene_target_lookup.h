// How the scene editor reaches the device and group records it describes: the records of the core cache,
// looked up the way the device and group objects find them. One place, so that the scene records and
// builders agree on what "a known device" and "a known group" are.
#pragma once

#include <memory>
#include <string>

namespace vanyx {

class VanyxSmartDeviceModel;
class VanyxSmartGroupModel;

namespace scene {

// The cached record of the device; none for an empty id or a device the cache does not hold.
std::shared_ptr<VanyxSmartDeviceModel> deviceModelWithId(const std::string& devId);

// The cached record of the group whose id is the decimal text `groupId` (read as a 64-bit integer); none for
// an empty id or a group the cache does not hold.
std::shared_ptr<VanyxSmartGroupModel> groupModelWithId(const std::string& groupId);

}  // namespace scene
}  // namespace vanyx
