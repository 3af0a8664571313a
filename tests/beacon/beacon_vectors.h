// The checked-in known answers of the beacon byte layer (data/beacon_vectors.inc, made by
// data/make_beacon_vectors.py from the published XXTEA algorithm, the CRC catalogue's parameters and the
// frame layouts, independently of the SDK's code).
#pragma once

#include <map>
#include <string>

#include "foundation/bytes.h"
#include "foundation/hex.h"

namespace vanyx::beacontest {

inline const Bytes& beaconVector(const std::string& name) {
  static const std::map<std::string, Bytes> vectors = [] {
    std::map<std::string, Bytes> m;
#define BEACON_VECTOR(name, hex) m[name] = vanyxsdk_dataFromHexString(hex);
#include "beacon/data/beacon_vectors.inc"
#undef BEACON_VECTOR
    return m;
  }();
  return vectors.at(name);
}

// A vector that the script wrote as text (UUID texts, local names).
inline std::string beaconText(const std::string& name) {
  const Bytes& bytes = beaconVector(name);
  return std::string(bytes.begin(), bytes.end());
}

// The inputs the script used (the tests build the same frames from them).
inline constexpr const char* kV1Key = "0123456789abcdef";
inline constexpr const char* kQuickKey = "00112233445566778899aabbccddeeff";
inline constexpr const char* kBeaconKey = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

}  // namespace vanyx::beacontest
