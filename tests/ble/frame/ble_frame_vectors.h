// The checked-in known-answer vectors of the BLE frame layer (data/ble_frame_vectors.inc, made by
// data/make_ble_frame_vectors.py from the format descriptions, independently of the SDK's codecs).
#pragma once

#include <map>
#include <string>

#include "foundation/bytes.h"
#include "foundation/hex.h"

namespace vanyx::bleframetest {

inline const Bytes& bleFrameVector(const std::string& name) {
  static const std::map<std::string, Bytes> vectors = [] {
    std::map<std::string, Bytes> m;
#define BLE_FRAME_VECTOR(name, hex) m[name] = vanyxsdk_dataFromHexString(hex);
#include "ble/frame/data/ble_frame_vectors.inc"
#undef BLE_FRAME_VECTOR
    return m;
  }();
  return vectors.at(name);
}

}  // namespace vanyx::bleframetest

namespace vanyx {
using bleframetest::bleFrameVector;
}  // namespace vanyx
