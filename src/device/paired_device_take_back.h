// Taking back a device that a pairing run registered in the cloud (and so filed in the home) but did not
// finish: the cloud removes it with a factory reset, so the home no longer lists it and the device waits
// to be paired again, and the device cache forgets it. Sign-out waits for the cloud's answer
// (sdk/session_end.h), so a take-back started before the user signs out still reaches the cloud under the
// user's session. The caller decides whether the device is the run's to take back (not one the home held
// before the run) and that its session is still on.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vanyx {

// What a take-back removes besides the cloud's record.
enum class VanyxTakeBackReach {
  // The factory reset alone: the run never handed the device a record of its own to act on.
  CloudOnly,
  // Also the device object's removal, when the record is cached (for a beacon: its reset advert, then a
  // cloud removal of its own). The object reads the cached record, which the reset's answer drops, so its
  // removal is started before the reset is sent, whichever answers first.
  WithDeviceObject,
};

// `road` names the pairing in the log. `done` (may be empty) runs once the cloud answered the factory
// reset, with whether it removed the device, on the thread of the answer. Sign-out waits for every cloud
// call the take-back makes.
void vanyxsdk_takeBackPairedDevice(const std::string& devId, std::string_view road,
                                   std::function<void(bool removed)> done = {},
                                   VanyxTakeBackReach reach = VanyxTakeBackReach::CloudOnly);

}  // namespace vanyx
