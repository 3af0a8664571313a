// The device type derivation step of the device record's transform: deviceType and the fields that go with
// it (parent and gateway mesh ids, node id, ability, the cloud protocol version, the Wi-Fi module record).
#pragma once

#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;

// Derives deviceType of `model` from its capability bits, and when it has a channel plan also from its
// base and protocol attribute bits and the plan; `json` is the dictionary the record was mapped from.
void vanyxDeriveDeviceType(VanyxSmartDeviceModel& model, const Value& json);

}  // namespace vanyx
