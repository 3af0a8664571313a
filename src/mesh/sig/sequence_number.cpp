#include "mesh/sig/sequence_number.h"

#include <algorithm>

#include "foundation/crypto/hmac.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/user_default.h"
#include "foundation/value_convert.h"
#include "mesh/sig/mesh_settings.h"
#include "platform/system/keychain.h"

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

// The tag that names a network key's entries: one-way, and unlinkable to the key without the keychain's
// secret. Without a secret the tag is a plain hash of the key, still never the key itself.
std::string sequenceTagOf(const Bytes& netKey) {
  Bytes secret = VanyxKeychain::shared()->secret(SequenceNumber::kTagSecretName);
  if (secret.empty())
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "no keychain secret for the sequence counters: named by a plain hash");
  Bytes input{'v', 'a', 'n', 'y', 'x', '-', 'm', 'e', 's', 'h', '-', 's', 'e', 'q', '|'};
  input.insert(input.end(), netKey.begin(), netKey.end());
  Bytes tag = vanyxsdk_hmacSHA256DataWithKeyData(input, secret);
  tag.resize(16);
  return vanyxsdk_hexString(tag);
}

void raiseFloor(const char* key, uint64_t value) {
  const uint64_t floor = std::max<uint64_t>(sequenceStoredNumber(key), value);
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(floor), key);
}

}  // namespace

std::string SequenceNumber::settingsKeyForNetKey(const Bytes& netKey) {
  return "meshSequenceNumber_" + sequenceTagOf(netKey);
}

std::string SequenceNumber::beaconKeyForNetKey(const Bytes& netKey) {
  return "beaconMeshSequenceNumber_" + sequenceTagOf(netKey);
}

SequenceNumber::SequenceNumber(const Bytes& netKey)
    : settingsKey_(settingsKeyForNetKey(netKey)), beaconKey_(beaconKeyForNetKey(netKey)) {
  // Entries that older versions named by the key itself are taken over here and removed below.
  const std::string clearKey = vanyxsdk_hexString(netKey);
  const std::string clearBeaconKey = "beaconMeshSequenceNumber_" + clearKey;
  const uint32_t legacy = sequenceStoredNumber(kLegacySequenceKey);
  const uint32_t own = std::max(sequenceStoredNumber(settingsKey_), sequenceStoredNumber(clearKey));
  const uint32_t beacon = std::max(sequenceStoredNumber(beaconKey_), sequenceStoredNumber(clearBeaconKey));
  uint32_t start = std::max(legacy, own);
  // A key with no entry of its own may have had one that was removed: start above every removed value.
  if (start == 0) start = sequenceStoredNumber(kSequenceFloorKey);
  if (start == 0) start = 1;
  proxyCount_ = beacon != 0 ? beacon : std::max<uint32_t>(sequenceStoredNumber(kBeaconFloorKey), 1);
  std::lock_guard lock(mutex_);
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(proxyCount_), beaconKey_);
  reserveLocked(start);
  VanyxSDKUserDefault::vanyxsdk_removeUserDefault(kLegacySequenceKey);
  if (!VanyxSDKUserDefault::vanyxsdk_getUserDefault(clearKey).is_null())
    VanyxSDKUserDefault::vanyxsdk_removeUserDefault(clearKey);
  if (!VanyxSDKUserDefault::vanyxsdk_getUserDefault(clearBeaconKey).is_null())
    VanyxSDKUserDefault::vanyxsdk_removeUserDefault(clearBeaconKey);
}

void SequenceNumber::removeEntriesNamedByKeys() {
  auto isKeyHex = [](std::string_view text) {
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  };
  // Older versions named a key's counter by the key itself (and its beacon counter by the key after a
  // prefix): each such name holds a network key in the clear, so every one goes, twin or no twin. A
  // counter holds a count; a 32-hex-digit name holding anything else is another setting and stays.
  auto isCount = [](const Value& v) {
    if (v.is_number()) return true;
    if (!v.is_string()) return false;
    const auto& text = v.get_ref<const std::string&>();
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  constexpr std::string_view kBeaconPrefix = "beaconMeshSequenceNumber_";
  for (const auto& key : VanyxSDKUserDefault::vanyxsdk_userDefaultKeys()) {
    const std::string_view name = key;
    if (name.starts_with(kBeaconPrefix) && isKeyHex(name.substr(kBeaconPrefix.size()))) {
      raiseFloor(kBeaconFloorKey, sequenceStoredNumber(key));
      VanyxSDKUserDefault::vanyxsdk_removeUserDefault(key);
    } else if (isKeyHex(name) && isCount(VanyxSDKUserDefault::vanyxsdk_getUserDefault(key))) {
      raiseFloor(kSequenceFloorKey, sequenceStoredNumber(key));
      VanyxSDKUserDefault::vanyxsdk_removeUserDefault(key);
    }
  }
}

void SequenceNumber::reserveLocked(uint32_t from) {
  // Another counter of the same key may have reserved further: start above whatever the store holds.
  const uint64_t stored = sequenceStoredNumber(settingsKey_);
  const uint64_t base = std::min<uint64_t>(std::max<uint64_t>({from, stored, 1}), kSequencePastLast);
  count_ = base;
  bound_ = std::min<uint64_t>(base + VanyxSIGMeshSettings::sharedInstance().sequenceReserveBlock(), kSequencePastLast);
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(static_cast<uint64_t>(bound_)), settingsKey_);
  if (count_ >= kSequencePastLast)
    VANYX_LOGE(kVanyxSmartBLEMeshKitLogModule, "sequence numbers of this network key are used up");
}

void SequenceNumber::removeStoredEntries() {
  std::lock_guard lock(mutex_);
  if (removed_) return;
  removed_ = true;
  raiseFloor(kSequenceFloorKey, std::max<uint64_t>(bound_, sequenceStoredNumber(settingsKey_)));
  raiseFloor(kBeaconFloorKey, std::max<uint64_t>(proxyCount_, sequenceStoredNumber(beaconKey_)));
  VanyxSDKUserDefault::vanyxsdk_removeUserDefault(settingsKey_);
  VanyxSDKUserDefault::vanyxsdk_removeUserDefault(beaconKey_);
}

void SequenceNumber::advanceLocked() {
  ++count_;
  if (count_ >= bound_ && count_ < kSequencePastLast) {
    // A removed counter reserves no more: what it would take may be a later counter's of the same key.
    if (removed_)
      count_ = kSequencePastLast;
    else
      reserveLocked(static_cast<uint32_t>(count_));
  }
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
  if (!removed_) VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(proxyCount_), beaconKey_);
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
