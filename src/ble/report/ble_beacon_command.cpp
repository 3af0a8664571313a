/*
 * Turns the DP control of an advertisement into a dictionary of DP values in two steps. The first
 * yields the raw DP list, decrypting it when the control's type asks for that. The second walks
 * the list entry by entry, parsing the head, converting the value by its type and cutting the
 * entry off the front. No state is kept between calls, so the caller supplies the key text and the
 * schema each time.
 */
#include "ble/report/ble_beacon_command.h"

#include "ble/frame/dp_control_model.h"
#include "device_model/dp/dp_filter_service.h"
#include "foundation/crypto/ccm.h"
#include "foundation/crypto/hash.h"
#include "foundation/hex.h"

namespace vanyx {

namespace {

constexpr size_t kBeaconEntryHead = 2;
// This is the head plus one value byte, so a zero-length entry at the very end of a list is not
// read.
constexpr size_t kBeaconMinEntry = 3;
constexpr size_t kBeaconMaxNumberBytes = 8;

uint64_t beaconBigEndian(const Bytes& v) {
  uint64_t n = 0;
  // Only the last 8 bytes count, so a 10-byte value is read from index 2. The callers in this file
  // refuse values longer than 8 bytes beforehand.
  for (size_t i = 0; i < v.size() && i < kBeaconMaxNumberBytes; ++i) n = (n << 8) | v[v.size() - std::min(v.size(), kBeaconMaxNumberBytes) + i];
  return n;
}

// The platform's text-to-boolean rule: leading zeros skipped, true on a first digit 1 to 9.
bool beaconTextBool(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == '0') ++i;
  // The text is the value's hex digits: "00" and empty text give false, "01" and "0100" give true.
  return i < text.size() && text[i] >= '1' && text[i] <= '9';
}

}  // namespace

VanyxBLEBeaconDpModel VanyxBLEBeaconDpModel::initWithDpData(const Bytes& data) {
  VanyxBLEBeaconDpModel model;
  if (data.size() < kBeaconEntryHead) return model;
  model.dpId = std::to_string(data[0]);
  // The high nibble is the type and the low one the length, so a value has at most 15 bytes. Entry
  // 05 21 64 has id "5", type "2", length 1 and value "64".
  model.dpType = std::to_string(data[1] >> 4);
  model.dpLength = data[1] & 0x0F;
  const size_t n = static_cast<size_t>(model.dpLength);
  model.complete = data.size() - kBeaconEntryHead >= n;
  if (model.complete) model.dpValue = vanyxsdk_hexString(Bytes(data.begin() + kBeaconEntryHead, data.begin() + kBeaconEntryHead + n));
  return model;
}

std::optional<Bytes> VanyxBLEBeaconDpModel::splitDpData(const Bytes& data) {
  if (data.size() < kBeaconMinEntry) return std::nullopt;
  const size_t used = kBeaconEntryHead + (data[1] & 0x0F);
  // The first test must come before the subtraction, which would wrap around in unsigned
  // arithmetic for an entry that runs past the data.
  if (used >= data.size() || data.size() - used < kBeaconMinEntry) return std::nullopt;
  return Bytes(data.begin() + used, data.end());
}

Bytes VanyxBLEBeaconCommand::nonceOf(const DPControlModel& control) {
  // The fields are hex text, and one control and counter pair must come to 6 bytes for the doubled
  // form to fill 12. dpListOf rejects another length.
  return vanyxsdk_dataFromHexString(control.frameControl + control.frameCounter + control.frameControl +
                                    control.frameCounter);
}

std::optional<Bytes> VanyxBLEBeaconCommand::dpListOf(const DPControlModel& control, const std::string& keyText) {
  const Bytes dpData = vanyxsdk_dataFromHexString(control.dpStr);
  // A plain list returns before the key and MIC checks, so keyText may be empty for it.
  if (control.encryptedType == kVanyxBeaconPlain) return dpData;
  if (control.encryptedType != kVanyxBeaconLocalKeyCCM && control.encryptedType != kVanyxBeaconBeaconKeyCCM) {
    return std::nullopt;
  }
  if (keyText.empty() || !control.MICStr) return std::nullopt;
  // MD5 gives 16 bytes for key text of any length, which is the key size AES-128 needs.
  const Bytes key = vanyxsdk_md5Data(Bytes(keyText.begin(), keyText.end()));
  const Bytes mic = vanyxsdk_dataFromHexString(*control.MICStr);
  const Bytes nonce = nonceOf(control);
  if (mic.size() != 4 || nonce.size() != 12) return std::nullopt;
  // The CCM decryption compares the MIC in constant time.
  return vanyxsdk_aes128CCMDecrypt(dpData, key, nonce, mic);
}

Value VanyxBLEBeaconCommand::createDpDictWithDpModel(const VanyxBLEBeaconDpModel& model,
                                                     const VanyxSmartSchemaModelList& schema) {
  Value out = Value::object();
  if (!model.complete) return out;
  const Bytes value = vanyxsdk_dataFromHexString(model.dpValue);
  const int type = std::stoi(model.dpType);
  switch (type) {
    case 0:
    case 3:
      // Types 0 and 3 stay hex text here, unlike the Base64 and UTF-8 text that stored records
      // use.
      out[model.dpId] = model.dpValue;
      break;
    case 1:
      out[model.dpId] = beaconTextBool(model.dpValue);
      break;
    case 2:
    case 7:
    case 8:
    case 9:
    case 10:
      // Numbers are kept unsigned, so a single FF gives 255. A longer value than 8 bytes adds no
      // entry.
      if (value.size() <= kBeaconMaxNumberBytes) out[model.dpId] = beaconBigEndian(value);
      break;
    case 4: {
      auto entry = VanyxDpFilterService::getSchemaModel(model.dpId, schema);
      auto property = entry ? entry->property() : nullptr;
      if (!property || value.size() > kBeaconMaxNumberBytes) break;
      const auto range = property->range();
      const uint64_t index = beaconBigEndian(value);
      // The index is compared at full 64-bit width before use, so a large number adds nothing.
      if (index < range.size()) out[model.dpId] = range[index];
      break;
    }
    default:
      break;
  }
  return out;
}

// For 05 21 64 06 11 01 the result is {"5": 100, "6": true}. None differs from an empty
// dictionary, which means that an entry was read but gave no value.
std::optional<Value> VanyxBLEBeaconCommand::dpsOfdecodeDpStr(const Bytes& dpList, const VanyxSmartSchemaModelList& schema) {
  Value dps = Value::object();
  Bytes rest = dpList;
  bool first = true;
  while (rest.size() >= kBeaconMinEntry) {
    const auto model = VanyxBLEBeaconDpModel::initWithDpData(rest);
    // An id of 0 after the first entry ends the list and keeps what was gathered so far.
    if (rest[0] == 0) {
      if (first) return std::nullopt;
      break;
    }
    // Cleared before the completeness test, so a first entry that is cut short gives an empty
    // dictionary and not none.
    first = false;
    if (!model.complete) break;
    const Value entry = createDpDictWithDpModel(model, schema);
    for (const auto& [id, v] : entry.items()) dps[id] = v;
    auto next = VanyxBLEBeaconDpModel::splitDpData(rest);
    if (!next) break;
    rest = std::move(*next);
  }
  // Reached with first still set only when the list has fewer than 3 bytes.
  if (first) return std::nullopt;
  return dps;
}

}  // namespace vanyx
