// The firmware step of the example's road: look up the firmware the cloud offers for a paired device, run
// the update through the SDK's update centre with a progress line every 10 %, and read the version the
// device runs after its restart.
#pragma once

#include <string>

namespace vanyx::example {

// True when an update was offered, ran to its end and the device then runs the offered version.
bool tourFirmwareUpdate(const std::string& devId);

}  // namespace vanyx::example
