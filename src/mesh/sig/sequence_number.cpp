#include "mesh/sig/sequence_number.h"

#include <algorithm>

#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/user_default.h"
#include "foundation/value_convert.h"
#include "mesh/sig/mesh_settings.h"

namespace vanyx {
namespace {

constexpr uint64_t kSequencePastLast = uint64_t{SequenceNumber::kLastSequenceNumber} + 1;

uint32_t sequenceStoredNumber(std::string_view key) {
  const Value v = VanyxSDKUserDefault::vanyxsdk_getUserDefault(key);
  if (v.is_number_unsigned()) return static_cast<uint32_t>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<uint32_t>(v.get<int64_t>());
  if (v.is_number_float()) return static_cast<uint32_t>(static_cast<uint64_t>(v.get<double>()));
  if (v.is_string()) return static_cast<uint32_t>(vanyxsdk_toInt(v));
  return 0;
}

}  // namespace

std::string SequenceNumber::beaconKeyForNetkey(const std::string& netkeyHex) {
  return "beaconMeshSequenceNumber_" + netkeyHex;
}

SequenceNumber::SequenceNumber(const Bytes& netKey)
    : netkey_(vanyxsdk_hexString(netKey)), beaconKey_(beaconKeyForNetkey(netkey_)) {
  const uint32_t legacy = sequenceStoredNumber(kLegacySequenceKey);
  const uint32_t own = sequenceStoredNumber(netkey_);
  const uint32_t beacon = sequenceStoredNumber(beaconKey_);
  uint32_t start = legacy != 0 ? legacy : own;
  if (start == 0) start = 1;
  proxyCount_ = beacon != 0 ? beacon : 1;
  std::lock_guard lock(mutex_);
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(proxyCount_), beaconKey_);
  reserveLocked(start);
  VanyxSDKUserDefault::vanyxsdk_removeUserDefault(kLegacySequenceKey);
}

void SequenceNumber::reserveLocked(uint32_t from) {
  // Another counter of the same key may have reserved further: start above whatever the store holds.
  const uint64_t stored = sequenceStoredNumber(netkey_);
  const uint64_t base = std::min<uint64_t>(std::max<uint64_t>({from, stored, 1}), kSequencePastLast);
  count_ = base;
  bound_ = std::min<uint64_t>(base + VanyxSIGMeshSettings::sharedInstance().sequenceReserveBlock(), kSequencePastLast);
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(static_cast<uint64_t>(bound_)), netkey_);
  if (count_ >= kSequencePastLast)
    VANYX_LOGE(kVanyxSmartBLEMeshKitLogModule, "sequence numbers of this network key are used up");
}

void SequenceNumber::advanceLocked() {
  ++count_;
  if (count_ >= bound_ && count_ < kSequencePastLast) reserveLocked(static_cast<uint32_t>(count_));
}

uint32_t SequenceNumber::proxyCount() const {
  std::lock_guard lock(mutex_);
  return proxyCount_;
}

uint32_t SequenceNumber::count() const {
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(count_);
}

bool SequenceNumber::isExhausted() const {
  std::lock_guard lock(mutex_);
  return count_ > kLastSequenceNumber;
}

bool SequenceNumber::incrementSequneceNumber() {
  std::lock_guard lock(mutex_);
  if (count_ > kLastSequenceNumber) return false;
  advanceLocked();
  return true;
}

std::optional<uint32_t> SequenceNumber::takeSequenceNumber() {
  std::lock_guard lock(mutex_);
  if (count_ > kLastSequenceNumber) {
    VANYX_LOGE(kVanyxSmartBLEMeshKitLogModule, "no sequence number left for this network key, nothing is sent");
    return std::nullopt;
  }
  const auto value = static_cast<uint32_t>(count_);
  advanceLocked();
  return value;
}

void SequenceNumber::incrementBeaconSequneceNumber() {
  std::lock_guard lock(mutex_);
  ++proxyCount_;
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(proxyCount_), beaconKey_);
}

Bytes SequenceNumber::sequenceData() const { return convertToDataWithNumber(count()); }

Bytes SequenceNumber::beaconProxyequenceData() const {
  const uint32_t n = proxyCount();
  VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "Beacon seq num is {}", n);
  return convertToBeaconProxyDataWithNumber(n);
}

Bytes SequenceNumber::convertToDataWithNumber(uint32_t number) {
  return Bytes{static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
}

Bytes SequenceNumber::convertToBeaconProxyDataWithNumber(uint32_t number) {
  return Bytes{static_cast<uint8_t>(number >> 24), static_cast<uint8_t>(number >> 16),
               static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
}

}  // namespace vanyx
