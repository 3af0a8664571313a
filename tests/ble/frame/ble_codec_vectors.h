// The checked-in known answers of the frame codecs (data/ble_codec_vectors.inc, made by
// data/make_ble_codec_vectors.py from the frame descriptions and the standard primitives, independently of
// the SDK's codecs), and the keys the script used.
#pragma once

#include <map>
#include <string>

#include "foundation/bytes.h"
#include "foundation/hex.h"

namespace vanyx::blecodectest {

inline const Bytes& bleCodecVector(const std::string& name) {
  static const std::map<std::string, Bytes> vectors = [] {
    std::map<std::string, Bytes> m;
#define BLE_CODEC_VECTOR(name, hex) m[name] = vanyxsdk_dataFromHexString(hex);
#include "ble/frame/data/ble_codec_vectors.inc"
#undef BLE_CODEC_VECTOR
    return m;
  }();
  return vectors.at(name);
}

inline const std::string kCodecKey1 = std::string(32, '1');
inline const std::string kCodecKey2 = std::string(32, '2');
inline const std::string kCodecKey3 = std::string(32, '3');
inline const std::string kCodecKey4 = std::string(32, '4');
inline const std::string kCodecSessionKey = std::string(32, '5');
inline const std::string kCodecKey6 = std::string(32, '6');
inline const std::string kCodecClassicKeyHex = "00112233445566778899aabbccddeeff";
inline const std::string kCodecPlusLocalKey = "abcdefgh";
inline const std::string kCodecPlusRandomHex = "0a0b0c0d";
inline const std::string kCodecPlusSecretKey1 = std::string(32, '7');
inline const std::string kCodecPlusServerRand = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

}  // namespace vanyx::blecodectest
