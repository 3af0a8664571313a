// The Classic and Plus generations of the packet dispatcher: DP reports, the extended command (time answers,
// the history channel's launch, timed DP reports), the Plus firmware status and the acknowledgement
// completions.
#include "ble/report/config_package_notify_handler.h"

#include "ble/session/status_service.h"
#include "ble/manager/ble_time_stamp.h"
#include "ble/report/config_package_notify_rows.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"

namespace vanyx {

namespace {

constexpr uint64_t kCharPlainReportMode = 6;
constexpr uint8_t kCharTimedMark = 0x85;
constexpr uint8_t kCharMilliTimeMark = 0x81;
constexpr uint8_t kCharCalendarTimeMark = 0x82;
constexpr uint8_t kCharPlusFirmwareStatus = 0xFF;

// A decoded Classic frame is ASCII hex text, closed by a zero byte: the bytes that text spells.
Bytes charClassicBytes(const Bytes& decoded) {
  std::string text;
  for (uint8_t b : decoded) {
    if (b == 0) break;
    text.push_back(static_cast<char>(b));
  }
  return vanyxsdk_dataFromHexString(text);
}

// Acknowledgements and pairing answers succeed when their hex text ends in 00; failures carry no error.
void charAckCompletion(const std::shared_ptr<VanyxBLECMDToken>& token, const std::string& hex, const Bytes& success) {
  if (hex.size() < 2) {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "FRM_CMD_ACK or PAIR_RESP data get from device is wrong !!!!!!!!!!!!!!!!!!!!");
    VanyxBLEConfigPackageNotifyHandler::failureHandler(token, std::nullopt);
  } else if (hex.ends_with("00")) {
    VanyxBLEConfigPackageNotifyHandler::successHandler(token, success);
  } else {
    VanyxBLEConfigPackageNotifyHandler::failureHandler(token, std::nullopt);
  }
}

void charCompletion(const VanyxSmartBLEConfigNotifyItem& item, const std::string& ackHex, const Bytes& payload) {
  if (!item.token) return;
  switch (item.configType) {
    case kVanyxBLEConfigPair:
    case kVanyxBLEConfigCommandAck:
      charAckCompletion(item.token, ackHex, payload);
      return;
    case kVanyxBLEConfigOtaRequest:
      VanyxBLEConfigPackageNotifyHandler::handleOTARequest(item.token, payload);
      return;
    default:
      VanyxBLEConfigPackageNotifyHandler::successHandler(item.token, payload);
      return;
  }
}

Bytes charMarked(uint8_t mark, const Bytes& rest) {
  Bytes out{mark};
  vanyxsdk_appendBytes(out, rest);
  return out;
}

}  // namespace

// "81", "82" and "84" of both generations; the timed report ("85") differs and is read by the caller.
void VanyxBLEConfigPackageNotifyHandler::extendedCommand(const VanyxBLEDevicePtr& device,
                                                         const VanyxSmartBLEConfigNotifyItem& item,
                                                         const std::string& text, const VanyxBLEDevicePtr& answerDevice) {
  if (text == "81") {
    VanyxBLETimeStamp::getCloudTimeStampWithSuccess([answerDevice] {
      vanyxBLEAnswerDevice(answerDevice, kVanyxBLEConfigExtended,
                           charMarked(kCharMilliTimeMark, VanyxBLETimeStamp::sendMilliUnixTimeStampCommand()));
    });
  } else if (text == "82") {
    VanyxBLETimeStamp::getCloudTimeStampWithSuccess([answerDevice] {
      vanyxBLEAnswerDevice(answerDevice, kVanyxBLEConfigExtended,
                           charMarked(kCharCalendarTimeMark, VanyxBLETimeStamp::sendCalendarTimeCommandWhetherIsZeroZone(false)));
    });
  } else if (text == "84") {
    auto rows = vanyxBLEConfigPackageNotifyRows();
    if (rows.channelApplyLaunch) {
      rows.channelApplyLaunch(device);
    } else {
      logMissingRow(device, "history channel launch");
    }
    vanyxBLEAnswerDevice(answerDevice, kVanyxBLEConfigExtended, item.businessData);
  }
}

void VanyxBLEConfigPackageNotifyHandler::classicConfigPackageWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                                                           const VanyxSmartBLEConfigNotifyItem& item) {
  if (!device) return;
  checkSchemaDict(device);
  auto config = device->configManager();
  const Bytes classic = charClassicBytes(item.decryptData);
  const VanyxBLEDevicePtr answerDevice = item.token && item.token->deviceInfo() ? item.token->deviceInfo() : device;
  if (config) {
    switch (item.configType) {
      case kVanyxBLEConfigDpReport:
      case kVanyxBLEConfigQueryDps:
        config->handleDpData(classic, {}, item.frameType, "", kCharPlainReportMode);
        break;
      case kVanyxBLEConfigExtended:
        if (!item.businessData.empty() && item.businessData[0] == kCharTimedMark) {
          // The codec has already taken the mark off and decrypted the rest under the receiving session's
          // key, so the report needs no pending command of its own.
          VANYX_LOGD(kVanyxSmartBLEKitLogModule, "EXPAND_COMMAND DPSTIME of {} bytes", item.decryptData.size());
          config->handleDPTimeRequest(vanyxsdk_hexString(classic), {}, item.frameType, kCharPlainReportMode);
        } else {
          extendedCommand(device, item, vanyxsdk_hexString(item.decryptData), answerDevice);
        }
        break;
      default:
        break;
    }
  }
  charCompletion(item, vanyxsdk_hexString(classic), item.decryptData);
}

void VanyxBLEConfigPackageNotifyHandler::plusConfigPackageWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                                                        const VanyxSmartBLEConfigNotifyItem& item) {
  if (!device) return;
  checkSchemaDict(device);
  auto config = device->configManager();
  const Bytes& payload = item.businessData;
  if (item.functionData == Bytes{kCharPlusFirmwareStatus}) {
    // The device's answer to the version-one end packet; never a command's completion.
    const bool success = vanyxsdk_hexString(payload) == "aa55ff01";
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEDeviceOTAStatus, Value(),
                                                        Value{{"status", success ? 1 : 0}, {"uuid", device->uuid()}});
    return;
  }
  if (config) {
    switch (item.configType) {
      case kVanyxBLEConfigDpReport:
      case kVanyxBLEConfigQueryDps:
        config->handleDpData(payload, {}, item.frameType, "", kCharPlainReportMode);
        break;
      case kVanyxBLEConfigExtended: {
        const std::string text = vanyxsdk_hexString(payload);
        if (text.starts_with("85")) {
          const uint64_t commandType = item.functionData.empty() ? 0 : item.functionData[0];
          config->handleDPTimeRequest(text.substr(2), {}, commandType, kCharPlainReportMode);
        } else {
          extendedCommand(device, item, text, device);
        }
        break;
      }
      default:
        break;
    }
  }
  charCompletion(item, vanyxsdk_hexString(payload), payload);
}

}  // namespace vanyx
