#include "ble/report/config_package_notify_handler.h"

#include "ble/manager/status_service.h"
#include "ble/session/base_new_config.h"
#include "foundation/hex.h"
#include "ble/session/pairing/active_protocols.h"
#include "ble/session/pairing/dual_mode_notifications.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "foundation/json.h"

namespace vanyx {

namespace {

// Report mode of the plain DP reports.
constexpr uint64_t kPackageNotifyPlainReportMode = 6;
// Header sizes of the acknowledged reports: the acknowledgement bytes, the last of which is the report mode.
constexpr size_t kPackageNotifyAckedHeader = 3;
constexpr size_t kPackageNotifyTimedAckedHeader = 7;
// Node reports: byte 5 node type, byte 6 node information length, the node information, then flag and mode.
constexpr size_t kPackageNotifyNodeTypeAt = 5;
constexpr size_t kPackageNotifyNodeLengthAt = 6;
constexpr uint8_t kPackageNotifyNodeDevice = 0;

// Wi-Fi transport data in one frame starts with these head bytes; the sub-command follows them.
constexpr uint8_t kPackageNotifyWifiSingleFrameHead[] = {0x00, 0x00};
constexpr uint16_t kPackageNotifyComboWifiList = 3;
constexpr uint16_t kPackageNotifyComboConfigState = 4;
constexpr size_t kPackageNotifyComboMinimum = 3;

// The JSON object between the first "{" and the last "}" of a device's answer; null when there is none or
// it does not parse.
Value packageNotifyComboJson(const Bytes& data, size_t from) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()) + from, data.size() - from);
  const size_t open = text.find('{');
  const size_t close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return Value();
  return vanyxsdk_objectFromJSONString(text.substr(open, close - open + 1)).value_or(Value());
}

Bytes packageNotifySlice(const Bytes& data, size_t from, size_t to) {
  return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(to));
}

std::shared_ptr<VanyxLocalBLEActiveProtocol> packageNotifyLocalManager(const VanyxBLEDevicePtr& device) {
  return device ? std::dynamic_pointer_cast<VanyxLocalBLEActiveProtocol>(device->localActiveMgr()) : nullptr;
}

// The key-exchange answer of a local activation: the device's public key follows a one-byte tag.
void packageNotifyLocalKeyExchange(const VanyxBLEDevicePtr& device, const Bytes& data) {
  auto local = packageNotifyLocalManager(device);
  if (!local) return;
  if (data.empty()) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "ECDH KEY EXCHANGE ==> data length wrong!!!");
    local->receiveDevicePubKey({});
    return;
  }
  local->receiveDevicePubKey(packageNotifySlice(data, 1, data.size()));
}

// Wi-Fi transport data in one frame (head 00 00, a 16-bit transport type): the local activation's answers.
void packageNotifyLocalTransport(const VanyxBLEDevicePtr& device, const Bytes& data) {
  constexpr size_t kHead = 4;
  if (data.size() < kHead || data[0] != 0x00 || data[1] != 0x00) return;
  auto local = packageNotifyLocalManager(device);
  if (!local) return;
  const Bytes body = packageNotifySlice(data, kHead, data.size());
  switch ((uint16_t{data[2]} << 8) | data[3]) {
    case 7: local->receiveDeviceMachineKeyCheckResult(body); return;
    case 8: local->receiveDeviceSchemaCheckResult(body); return;
    case 9: local->receiveDeviceSchema(body); return;
    default: return;
  }
}

}  // namespace

std::shared_ptr<VanyxBLEConfigPackageNotifyHandler> VanyxBLEConfigPackageNotifyHandler::sharedInstance() {
  static NeverDestroyed<std::shared_ptr<VanyxBLEConfigPackageNotifyHandler>> shared(
      std::make_shared<VanyxBLEConfigPackageNotifyHandler>());
  return *shared;
}

void VanyxBLEConfigPackageNotifyHandler::secretConfigPackageWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                                                          const VanyxSmartBLEConfigNotifyItem& item) {
  if (item.token) VanyxBLEBaseNewConfig::successHandler(item.token, item.businessData);
  auto config = device ? device->configManager() : nullptr;
  if (!config) return;
  const Bytes& data = item.businessData;
  switch (item.frameSecType) {
    case 0x0003:
    case 0x8001:
      config->handleDpData(data, {}, item.frameSecType, "", kPackageNotifyPlainReportMode);
      return;
    case 0x8004:
    case 0x8006: {
      const size_t header = item.frameSecType == 0x8004 ? kPackageNotifyAckedHeader : kPackageNotifyTimedAckedHeader;
      if (data.size() < header) return;
      config->handleDpData(packageNotifySlice(data, header, data.size()), packageNotifySlice(data, 0, header),
                           item.frameSecType, "", data[header - 1]);
      return;
    }
    case 0x8008:
    case 0x8009: {
      if (data.size() <= kPackageNotifyNodeLengthAt) return;
      const size_t infoEnd = kPackageNotifyNodeLengthAt + 1 + data[kPackageNotifyNodeLengthAt];
      if (data.size() < infoEnd + 2) return;
      // Accessory and follower nodes are resolved by the sub-device layer, which is not part of the session.
      if (data[kPackageNotifyNodeTypeAt] != kPackageNotifyNodeDevice) return;
      config->handleDpData(packageNotifySlice(data, infoEnd + 2, data.size()), packageNotifySlice(data, infoEnd, infoEnd + 2),
                           item.frameSecType, "", data[infoEnd + 1]);
      return;
    }
    case 0x8019:
      config->handleIoTTransparentData(item.decryptData, data);
      return;
    case 0x801C:
      config->handleTransparentData(data);
      return;
    case 0x801D:
      if (data.size() >= 2) config->handleDeviceLinkEncryptState(data[1] != 0);
      return;
    case 0x0020:
      packageNotifyLocalKeyExchange(device, data);
      return;
    case 0x801E:
      // The local activation reads transport types 7 to 9, the dual-mode answers are 3 and 4.
      packageNotifyLocalTransport(device, data);
      if (data.size() >= 2 && data[0] == kPackageNotifyWifiSingleFrameHead[0] &&
          data[1] == kPackageNotifyWifiSingleFrameHead[1]) {
        handleComboWifiTransportTotalData(packageNotifySlice(data, 2, data.size()), device);
      }
      return;
    default:
      return;
  }
}

void VanyxBLEConfigPackageNotifyHandler::handleComboWifiTransportTotalData(const Bytes& data,
                                                                          const VanyxBLEDevicePtr& device) {
  if (!device || data.size() < kPackageNotifyComboMinimum) return;
  const uint16_t command = static_cast<uint16_t>(data[0] << 8 | data[1]);
  if (command != kPackageNotifyComboWifiList && command != kPackageNotifyComboConfigState) return;
  const Value body = packageNotifyComboJson(data, 2);
  const std::string uuid = device->uuid();
  if (command == kPackageNotifyComboWifiList) {
    const Value list = body.is_object() && body.contains("wifi_list") ? body["wifi_list"] : Value();
    if (!list.is_array()) {
      VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "-> {} -> wifi list -> no list in the answer", uuid);
      return;
    }
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLENotificationWifiList,
                                                        Value{{"uuid", uuid}, {"wifiList", list}});
    return;
  }
  if (!body.is_object()) return;
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLENotificationConfigStateReport,
                                                      Value{{"uuid", uuid}, {"configState", body}});
}

}  // namespace vanyx

namespace vanyx {

namespace {

constexpr uint64_t kPackageNotifyClassicPair = 1;
constexpr uint64_t kPackageNotifyClassicCommandAck = 2;
constexpr uint64_t kPackageNotifyClassicReport = 3;
constexpr uint64_t kPackageNotifyClassicOtaRequest = 12;
constexpr uint64_t kPackageNotifyClassicQueryAnswer = 91;
constexpr uint64_t kPackageNotifyClassicExpand = 100;
constexpr uint8_t kPackageNotifyClassicTimedMark = 0x85;
// The Plus function code of a firmware-update status.
constexpr uint8_t kPackageNotifyPlusFirmwareStatus = 0xFF;

// A decoded Classic payload is ASCII hex text, closed by a zero byte: the bytes that text spells.
Bytes packageNotifyClassicBytes(const Bytes& decoded) {
  std::string text;
  for (uint8_t b : decoded) {
    if (b == 0) break;
    text.push_back(static_cast<char>(b));
  }
  return vanyxsdk_dataFromHexString(text);
}

// Answers of the pair command and of DP commands succeed when they end in 00.
void packageNotifyCompleteAck(const std::shared_ptr<VanyxBLECMDToken>& token, const Bytes& answer,
                              const Bytes& successData) {
  const std::string hex = vanyxsdk_hexString(answer);
  if (hex.size() < 2) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "FRM_CMD_ACK or PAIR_RESP data get from device is wrong !!!!!!!!!!!!!!!!!!!!");
    VanyxBLEBaseNewConfig::failureHandler(token);
  } else if (hex.ends_with("00")) {
    VanyxBLEBaseNewConfig::successHandler(token, successData);
  } else {
    VanyxBLEBaseNewConfig::failureHandler(token);
  }
}

void packageNotifyComplete(const VanyxSmartBLEConfigNotifyItem& item, const Bytes& ackBytes, const Bytes& payload) {
  if (!item.token) return;
  switch (item.configType) {
    case kPackageNotifyClassicPair:
    case kPackageNotifyClassicCommandAck: packageNotifyCompleteAck(item.token, ackBytes, payload); return;
    case kPackageNotifyClassicOtaRequest: VanyxBLEBaseNewConfig::handleOTARequest(item.token, payload); return;
    default: VanyxBLEBaseNewConfig::successHandler(item.token, payload); return;
  }
}

}  // namespace

void VanyxBLEConfigPackageNotifyHandler::classicConfigPackageWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                                                           const VanyxSmartBLEConfigNotifyItem& item) {
  auto config = device ? device->configManager() : nullptr;
  const Bytes classic = packageNotifyClassicBytes(item.decryptData);
  if (config) {
    switch (item.configType) {
      case kPackageNotifyClassicReport:
      case kPackageNotifyClassicQueryAnswer:
        config->handleDpData(classic, {}, item.frameType, "", kPackageNotifyPlainReportMode);
        break;
      case kPackageNotifyClassicExpand:
        // The codec has already dropped the mark and decrypted what follows it.
        if (!item.businessData.empty() && item.businessData[0] == kPackageNotifyClassicTimedMark) {
          config->handleDPTimeRequest(vanyxsdk_hexString(classic), {}, item.frameType, kPackageNotifyPlainReportMode);
        }
        break;
      default: break;
    }
  }
  packageNotifyComplete(item, classic, item.decryptData);
}

void VanyxBLEConfigPackageNotifyHandler::plusConfigPackageWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                                                        const VanyxSmartBLEConfigNotifyItem& item) {
  auto config = device ? device->configManager() : nullptr;
  const Bytes& payload = item.businessData;
  if (item.functionData == Bytes{kPackageNotifyPlusFirmwareStatus}) {
    // The device's answer to the version-one end packet: the registry's handler turns it into the OTA status.
    const bool success = vanyxsdk_hexString(payload) == "aa55ff01";
    VanyxSDKNotification::vanyxsdk_postNotificationName(
        kNotificationBLEDeviceOTAStatus, Value(),
        Value{{"status", success ? 1 : 0}, {"uuid", device ? device->uuid() : std::string()}});
    return;
  }
  if (config) {
    switch (item.configType) {
      case kPackageNotifyClassicReport:
      case kPackageNotifyClassicQueryAnswer:
        config->handleDpData(payload, {}, item.frameType, "", kPackageNotifyPlainReportMode);
        break;
      case kPackageNotifyClassicExpand:
        if (!payload.empty() && payload[0] == kPackageNotifyClassicTimedMark) {
          const Bytes report(payload.begin() + 1, payload.end());
          config->handleDPTimeRequest(vanyxsdk_hexString(report), {}, item.frameType, kPackageNotifyPlainReportMode);
        }
        break;
      default: break;
    }
  }
  packageNotifyComplete(item, payload, payload);
}

}  // namespace vanyx
