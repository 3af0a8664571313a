// VanyxSmartMeshBeaconPairKeyParamModel: what the beacon-mesh activator sends the cloud for one device whose
// pair key it needs (its MAC, the random value it advertised and the value it encrypted with it).
#pragma once

#include <string>

namespace vanyx {

struct VanyxSmartMeshBeaconPairKeyParamModel {
  std::string mac;
  std::string deviceRandom;
  std::string encryptValue;
};

}  // namespace vanyx
