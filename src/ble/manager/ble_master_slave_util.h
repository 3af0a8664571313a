// VanyxBLEMasterSlaveUtil: the one reading of a device's leader/follower attribute ("bluetoothLeadFollowAttr"),
// shared by the connect, online and follower code.
#pragma once

#include "foundation/value.h"

namespace vanyx {

class VanyxBLEMasterSlaveUtil {
 public:
  // Whether the attribute (an unsigned 32-bit number, or its decimal text) has its lowest bit set: the device
  // can lead followers. Any other value answers NO.
  static bool isSupportMasterSlave(const Value& leadFollowAttr);
};

}  // namespace vanyx
