// VanyxBLocalEncryption: the beacon subsystem's store of private records. It is the BLE layer's sealed
// store under the beacon's own names, so the beacon and BLE offline caches read the same entries.
#pragma once

#include "ble/manager/ble_local_encryption.h"

namespace vanyx {

class VanyxBLocalEncryption : public VanyxBLELocalEncryption {};

}  // namespace vanyx
