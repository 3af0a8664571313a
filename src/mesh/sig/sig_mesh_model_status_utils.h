// VanyxSmartSIGMeshModelStatusUtils: the Mesh Profile status byte as the SDK reports it.
#pragma once

#include <cstdint>

namespace vanyx {

class VanyxSmartSIGMeshModelStatusUtils {
 public:
  // 0x01 to 0x11 keep their Mesh Profile meaning; 0x00 and anything above 0x11 count as success (0).
  static uint32_t statusCodeWithReceiveData(uint32_t status) { return status >= 0x01 && status <= 0x11 ? status : 0; }
};

}  // namespace vanyx
