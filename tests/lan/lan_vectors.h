// The checked-in known-answer vectors (data/lan_vectors.inc, made by data/make_lan_vectors.py).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/hex.h"
#include "foundation/value.h"

namespace vanyx::lantest {

inline const std::map<std::string, Bytes>& lanVectors() {
  static const std::map<std::string, Bytes> vectors = [] {
    std::map<std::string, Bytes> m;
#define LAN_VECTOR(name, hex) m[name] = vanyxsdk_dataFromHexString(hex);
#define LAN_UTF8_CASE(in, out)
#include "lan/data/lan_vectors.inc"
#undef LAN_VECTOR
#undef LAN_UTF8_CASE
    return m;
  }();
  return vectors;
}

inline const std::vector<std::pair<Bytes, Bytes>>& utf8Cases() {
  static const std::vector<std::pair<Bytes, Bytes>> cases = [] {
    std::vector<std::pair<Bytes, Bytes>> v;
#define LAN_VECTOR(name, hex)
#define LAN_UTF8_CASE(in, out) v.emplace_back(vanyxsdk_dataFromHexString(in), vanyxsdk_dataFromHexString(out));
#include "lan/data/lan_vectors.inc"
#undef LAN_VECTOR
#undef LAN_UTF8_CASE
    return v;
  }();
  return cases;
}

inline const Bytes& vec(const std::string& name) { return lanVectors().at(name); }
inline std::string vecText(const std::string& name) {
  const Bytes& b = vec(name);
  return std::string(b.begin(), b.end());
}
inline Value vecJson(const std::string& name) { return Value::parse(vecText(name)); }

}  // namespace vanyx::lantest
