// VanyxBQuickBeaconUploadSink: where the peripheral manager hands the DP reports it hears in quick-beacon
// answers (the beacon cloud upload; tests record them).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/bytes.h"

namespace vanyx {

class VanyxBQuickBeaconUploadSink {
 public:
  virtual ~VanyxBQuickBeaconUploadSink() = default;
  virtual void uploadQucikBeaconDpData(const Bytes& dpData, const std::string& deviceId, uint64_t sn) = 0;
};

}  // namespace vanyx
