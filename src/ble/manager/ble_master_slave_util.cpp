#include "ble/manager/ble_master_slave_util.h"

#include <cstdint>
#include <cstdlib>

namespace vanyx {

bool VanyxBLEMasterSlaveUtil::isSupportMasterSlave(const Value& leadFollowAttr) {
  uint32_t attr = 0;
  if (leadFollowAttr.is_number_integer()) {
    attr = static_cast<uint32_t>(leadFollowAttr.get<int64_t>());
  } else if (leadFollowAttr.is_number()) {
    attr = static_cast<uint32_t>(static_cast<int64_t>(leadFollowAttr.get<double>()));
  } else if (leadFollowAttr.is_string()) {
    attr = static_cast<uint32_t>(std::strtoull(leadFollowAttr.get<std::string>().c_str(), nullptr, 10));
  }
  return (attr & 1u) != 0;
}

}  // namespace vanyx
