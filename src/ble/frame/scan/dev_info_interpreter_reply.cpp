// The device-information half of VanyxBLEDevInfoInterpreter: replies read as bytes, every field through a
// bounds check, so a short or damaged reply leaves the fields it does not reach absent.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "ble/frame/ble_utils.h"
#include "ble/frame/scan/dev_info_interpreter.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"
#include "foundation/text_util.h"

namespace vanyx {
namespace {

constexpr size_t kReplyClassicShortLength = 11;
constexpr size_t kReplyClassicLongLength = 43;
constexpr size_t kReplyPlusLongLength = 27;
constexpr size_t kReplyPlugPlayMinLength = 90;
constexpr size_t kReplySecurityChainOffset = 95;
constexpr size_t kReplyAuthKeyShortDigits = 32;

// Fields of a reply by byte position; a range past the end reads as absent.
class DevInfoReply {
 public:
  explicit DevInfoReply(std::string_view hex) : bytes_(vanyxsdk_bleBytesFromHexPairs(hex)) {}

  size_t size() const { return bytes_.size(); }
  bool has(size_t offset, size_t count) const { return offset <= bytes_.size() && count <= bytes_.size() - offset; }
  std::optional<std::span<const uint8_t>> range(size_t offset, size_t count) const {
    if (!has(offset, count)) return std::nullopt;
    return std::span<const uint8_t>(bytes_).subspan(offset, count);
  }
  std::optional<uint8_t> byte(size_t offset) const {
    return offset < bytes_.size() ? std::optional<uint8_t>(bytes_[offset]) : std::nullopt;
  }
  // Lower-case hex of the bytes as received.
  std::optional<std::string> hex(size_t offset, size_t count) const {
    const auto bytes = range(offset, count);
    if (!bytes) return std::nullopt;
    return vanyxsdk_hexString(Bytes(bytes->begin(), bytes->end()));
  }
  // The decimal value of each byte joined with "."; empty text past the end.
  std::string dotted(size_t offset, size_t count) const {
    const auto digits = hex(offset, count);
    return digits ? VanyxBLEUtils::hexStrToBCDCode(*digits) : std::string();
  }
  // The bytes as characters, one each.
  std::optional<std::string> text(size_t offset, size_t count) const {
    const auto bytes = range(offset, count);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }
  // The characters before the first zero byte.
  std::optional<std::string> zeroEndedText(size_t offset, size_t count) const {
    auto all = text(offset, count);
    if (all) all->resize(std::min(all->size(), all->find('\0')));
    return all;
  }
  std::optional<uint64_t> bigEndian(size_t offset, size_t count) const {
    const auto bytes = range(offset, count);
    if (!bytes || count > 8) return std::nullopt;
    uint64_t value = 0;
    for (uint8_t b : *bytes) value = (value << 8) | b;
    return value;
  }
  bool bit(size_t offset, int bit) const {
    const auto value = byte(offset);
    return value && ((*value >> bit) & 1) != 0;
  }

 private:
  Bytes bytes_;
};

// The protocol version text as a number ("4.2" gives 4.2).
double replyProtocolNumber(const std::optional<std::string>& pv) { return pv ? std::strtod(pv->c_str(), nullptr) : 0; }

// A byte's two hex digits read as a decimal number is read from text (leading decimal digits).
uint32_t replyHexDigitsAsDecimal(uint8_t byte) {
  const std::string digits = vanyxsdk_hexString(Bytes{byte});
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

// A flag byte: after leading zeros its first hex digit is 1 to 9.
bool replyFlagByte(std::optional<uint8_t> byte) {
  if (!byte) return false;
  const std::string digits = vanyxsdk_hexString(Bytes{*byte});
  const size_t first = digits.find_first_not_of('0');
  return first != std::string::npos && digits[first] >= '1' && digits[first] <= '9';
}

// The fields of the chain from `offset`, each a length byte and that many bytes, in order; the walk stops at
// a missing length byte or a field running past the end.
std::vector<std::span<const uint8_t>> replyFieldChain(const DevInfoReply& reply, size_t offset) {
  std::vector<std::span<const uint8_t>> fields;
  while (const auto length = reply.byte(offset)) {
    const auto field = reply.range(offset + 1, *length);
    if (!field) break;
    fields.push_back(*field);
    offset += 1 + *length;
  }
  return fields;
}

// Field `number` (from 1) of the chain, when the chain reaches it.
std::optional<std::span<const uint8_t>> replyChainField(const std::vector<std::span<const uint8_t>>& chain,
                                                         size_t number) {
  if (number == 0 || number > chain.size()) return std::nullopt;
  return chain[number - 1];
}

std::optional<uint64_t> replyChainNumber(std::optional<std::span<const uint8_t>> field, size_t maxBytes) {
  if (!field || field->empty() || field->size() > maxBytes) return std::nullopt;
  uint64_t value = 0;
  for (uint8_t b : *field) value = (value << 8) | b;
  return value;
}

void readSecurityV2(const DevInfoReply& reply, VanyxBLESecurityDevInfo& info) {
  info.sv = reply.dotted(0, 2);
  info.pv = reply.dotted(2, 2);
  if (reply.byte(4)) {
    info.flag = reply.bit(4, 1) ? "1" : "0";
    info.bleType = reply.bit(4, 0) ? "1" : "0";
  }
  if (const auto bond = reply.byte(5)) info.bond = replyHexDigitsAsDecimal(*bond) != 0;
  info.srand = reply.hex(6, 6);
  info.dv = reply.dotted(12, 2);
  info.authKey = reply.hex(14, 32);
}

void readSecurityV3(const DevInfoReply& reply, VanyxBLESecurityDevInfo& info) {
  readSecurityV2(reply, info);
  const double protocol = replyProtocolNumber(info.pv);
  info.sv2 = reply.dotted(46, 3);
  info.dv2 = reply.dotted(49, 3);
  info.ability = reply.hex(52, 2);
  info.mcuSv = reply.dotted(77, 3);
  info.mcuDv = reply.dotted(80, 3);
  info.isExecutedV2Secret = reply.bit(4, 7);
  info.isSupportV2Secret = reply.bit(4, 6);
  info.isSupportPlugPlay = reply.bit(4, 5);
  info.use_sv2 = reply.bit(4, 2);
  info.use_dv2 = reply.bit(4, 0);

  if (const auto devIdField = reply.range(55, 22)) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "BLE SECRET ==> get devId from device {}",
               *reply.hex(55, 22));
    const bool allZero = std::all_of(devIdField->begin(), devIdField->end(), [](uint8_t b) { return b == 0; });
    if (!allZero) info.devId = reply.zeroEndedText(55, 22);
  }
  if (protocol >= 3.3) {
    info.isSupportRegisterKey = true;
    if (info.authKey && info.authKey->size() > kReplyAuthKeyShortDigits) info.authKey->resize(kReplyAuthKeyShortDigits);
  }
  if (protocol >= 3.7) {
    info.bleCapability = reply.hex(85, 3);
    const auto chain = replyFieldChain(reply, kReplySecurityChainOffset);
    if (const auto size = replyChainNumber(replyChainField(chain, 4), 4)) {
      info.storedPacketMaxSize = static_cast<int32_t>(*size);
    }
  }
}

void addChannelModule(Value& modules, uint64_t channel, const std::string& version) {
  modules.push_back(Value{{"otaChannel", channel}, {"softVer", version}});
}

void readSecurityV4(const DevInfoReply& reply, VanyxBLESecurityDevInfo& info) {
  readSecurityV3(reply, info);
  const double protocol = replyProtocolNumber(info.pv);
  info.isSupportBeaconkey = reply.bit(4, 4);
  info.certCheck = reply.bit(4, 3);
  info.advanceEncrypt = reply.bit(4, 1);
  if (reply.byte(54)) {
    info.bootOTABeing = reply.bit(54, 3);
    info.isExecutedV2Secret = reply.bit(54, 2);
    info.isSupportV2Secret = reply.bit(54, 1);
  }
  const auto chain = replyFieldChain(reply, kReplySecurityChainOffset);
  if (protocol >= 4.2) {
    if (const auto mac = reply.hex(89, 6)) info.bleMac = vanyxsdk_asciiUpper(*mac);
    if (const auto zigbee = replyChainField(chain, 2)) info.zigbeeMac = vanyxsdk_hexString(Bytes(zigbee->begin(), zigbee->end()));
  }
  if (protocol >= 4.3) {
    Value modules = Value::array();
    if (const auto field = replyChainField(chain, 3)) {
      for (size_t at = 0; at + 4 <= field->size(); at += 4) {
        const Bytes version(field->begin() + at + 1, field->begin() + at + 4);
        addChannelModule(modules, (*field)[at], VanyxBLEUtils::hexStrToBCDCode(vanyxsdk_hexString(version)));
      }
    }
    if (info.sv && !info.sv->empty()) addChannelModule(modules, 1, *info.sv);
    if (info.mcuSv && !info.mcuSv->empty()) addChannelModule(modules, 9, *info.mcuSv);
    if (!modules.empty()) info.channel_modules = std::move(modules);
  }
  if (protocol >= 4.4) {
    if (const auto size = replyChainNumber(replyChainField(chain, 4), 4)) {
      info.storedPacketMaxSize = static_cast<int32_t>(*size);
    }
    info.isLinkEncrypt = reply.bit(54, 0);
    if (const auto capability = reply.bigEndian(85, 3)) {
      info.isForceLinkDevice = ((*capability >> 7) & 1) != 0;
      info.isSecurityLevelDevice = ((*capability >> 8) & 1) != 0;
      info.isSupportFitting = ((*capability >> 9) & 1) != 0;
      info.isSupportMasterSlaveDevice = ((*capability >> 15) & 1) != 0;
      info.bootOTASupport = ((*capability >> 17) & 1) != 0;
    }
    if (const auto sl = replyChainNumber(replyChainField(chain, 5), 8)) info.slValue = *sl;
    if (const auto features = replyChainField(chain, 6); features && !features->empty()) {
      const uint8_t last = features->back();
      info.isSupportQueryWifiList = (last & 0x01) != 0;
      info.isSupportReportConfigState = (last & 0x02) != 0;
      info.isSupportUploadDeviceLog = (last & 0x04) != 0;
    }
  }
}

}  // namespace

VanyxBLEDevInfo VanyxBLEDevInfoInterpreter::getBaseDevInfo(std::string_view replyHex, std::string_view uuid) {
  const DevInfoReply reply(replyHex);
  VanyxBLEDevInfo info;
  if (reply.size() == kReplyClassicShortLength) {
    info.sv = reply.dotted(0, 2);
    info.pv = reply.dotted(2, 2);
  } else if (reply.size() == kReplyClassicLongLength) {
    info.sv = std::to_string(*reply.byte(1));
    info.pv = std::to_string(*reply.byte(3));
    info.authKey = reply.text(11, 32);
  } else {
    return info;
  }
  info.uuid = std::string(uuid);
  info.random = reply.text(5, 6);
  info.randomHex = reply.hex(5, 6);
  return info;
}

VanyxBLEDevInfo VanyxBLEDevInfoInterpreter::getPlusDevInfo(std::string_view replyHex, std::string_view uuid) {
  const DevInfoReply reply(replyHex);
  VanyxBLEDevInfo info;
  if (reply.size() != kReplyClassicShortLength && reply.size() != kReplyPlusLongLength) return info;
  info.uuid = std::string(uuid);
  info.sv = reply.dotted(0, 2);
  info.pv = reply.dotted(2, 2);
  info.random = reply.hex(5, 6);
  info.randomHex = info.random;
  if (reply.size() == kReplyPlusLongLength) {
    info.authKey = reply.hex(11, 16);
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "devInfo.authKey = {}", vanyxsdk_redactSecret(*info.authKey));
  }
  return info;
}

VanyxBLESecurityDevInfo VanyxBLEDevInfoInterpreter::getSecurityDevInfo(std::string_view replyHex) {
  const double protocol = replyProtocolNumber(DevInfoReply(replyHex).dotted(2, 2));
  if (protocol >= 4.2 && protocol < 6.0) return getSecurityDevInfoV4_2(replyHex);
  if (protocol >= 4.0 && protocol < 4.2) return getSecurityDevInfoV4(replyHex);
  if (protocol >= 3.0 && protocol < 4.0) return getSecurityDevInfoV3(replyHex);
  return getSecurityDevInfoV2(replyHex);
}

VanyxBLESecurityDevInfo VanyxBLEDevInfoInterpreter::getSecurityDevInfoV2(std::string_view replyHex) {
  VanyxBLESecurityDevInfo info;
  readSecurityV2(DevInfoReply(replyHex), info);
  return info;
}

VanyxBLESecurityDevInfo VanyxBLEDevInfoInterpreter::getSecurityDevInfoV3(std::string_view replyHex) {
  VanyxBLESecurityDevInfo info;
  readSecurityV3(DevInfoReply(replyHex), info);
  return info;
}

VanyxBLESecurityDevInfo VanyxBLEDevInfoInterpreter::getSecurityDevInfoV4(std::string_view replyHex) {
  VanyxBLESecurityDevInfo info;
  readSecurityV4(DevInfoReply(replyHex), info);
  return info;
}

VanyxBLESecurityDevInfo VanyxBLEDevInfoInterpreter::getSecurityDevInfoV4_2(std::string_view replyHex) {
  const DevInfoReply reply(replyHex);
  VanyxBLESecurityDevInfo info;
  readSecurityV4(reply, info);
  info.bleCapability = reply.hex(85, 3);
  return info;
}

std::optional<VanyxBLEPlugPlayDevInfo> VanyxBLEDevInfoInterpreter::getPlugPlayDeviceInfo(std::string_view replyHex) {
  const DevInfoReply reply(replyHex);
  if (reply.size() < kReplyPlugPlayMinLength) return std::nullopt;
  VanyxBLEPlugPlayDevInfo info;
  info.version = *reply.hex(0, 1);
  info.protocolVer = reply.dotted(1, 2);
  info.devAttribute = static_cast<uint32_t>(*reply.bigEndian(3, 4));
  info.baselineVer = reply.dotted(7, 2);
  info.softVer = reply.dotted(9, 3);
  info.cadVer = reply.dotted(12, 3);
  info.cdVer = reply.dotted(15, 3);
  info.modules_softVer = reply.dotted(18, 3);
  info.modules_otaChannel = *reply.byte(21);
  info.modules_online = replyFlagByte(reply.byte(22));
  info.options_isFK = replyFlagByte(reply.byte(23));
  info.options_otaChannel = *reply.byte(24);
  info.isSupportSchema = reply.bit(25, 0);
  info.packetMaxSize = static_cast<int32_t>(*reply.bigEndian(26, 2));
  info.hid = *reply.hex(28, 6);
  info.productkey = *reply.zeroEndedText(34, 16);
  info.productkeyStr = *reply.zeroEndedText(50, 16);
  info.devId = *reply.zeroEndedText(66, 22);

  // Three length-prefixed fields follow: the UUID, the option field and the priority list.
  size_t offset = 88;
  const uint8_t uuidLength = *reply.byte(offset);
  info.uuid = reply.zeroEndedText(offset + 1, uuidLength);
  offset += 1 + uuidLength;
  const auto optionLength = reply.byte(offset);
  if (!optionLength) return info;
  info.options_udf = reply.hex(offset + 1, *optionLength);
  offset += 1 + *optionLength;
  const auto priorityCount = reply.byte(offset);
  if (!priorityCount) return info;
  if (const auto priorities = reply.range(offset + 1, *priorityCount)) {
    std::string joined;
    for (uint8_t priority : *priorities) joined += (joined.empty() ? "" : "|") + std::to_string(priority);
    info.communicatePriority = joined;
    if (!joined.empty()) VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "dev communicatePriority: {}", joined);
  }
  return info;
}

}  // namespace vanyx
