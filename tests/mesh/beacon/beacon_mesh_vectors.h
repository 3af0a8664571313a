// The checked-in known answers of the beacon-mesh adverts (data/beacon_mesh_vectors.inc, made by
// data/make_beacon_mesh_vectors.py with Python's cryptography, its own XXTEA and CRC-8 and the frame
// layouts, independently of the SDK's code).
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/hex.h"

namespace vanyx::beaconmeshtest {

inline const Bytes& meshVector(const std::string& name) {
  static const std::map<std::string, Bytes> vectors = [] {
    std::map<std::string, Bytes> m;
#define BEACON_MESH_VECTOR(name, hex) m[name] = vanyxsdk_dataFromHexString(hex);
#include "mesh/beacon/data/beacon_mesh_vectors.inc"
#undef BEACON_MESH_VECTOR
    return m;
  }();
  return vectors.at(name);
}

inline std::string meshText(const std::string& name) {
  const Bytes& bytes = meshVector(name);
  return std::string(bytes.begin(), bytes.end());
}

// A comma-separated list the script wrote (UUID texts).
inline std::vector<std::string> meshList(const std::string& name) {
  std::vector<std::string> out;
  std::stringstream in(meshText(name));
  for (std::string item; std::getline(in, item, ',');) out.push_back(item);
  return out;
}

}  // namespace vanyx::beaconmeshtest
