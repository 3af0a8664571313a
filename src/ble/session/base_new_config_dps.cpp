// The data-point half of the session base: DP publish, DP state query and DP reports.
#include "ble/frame/ble_device_error.h"
#include "ble/frame/ble_dp_kvl_service.h"
#include "ble/frame/ble_utils.h"
#include "ble/frame/klv_list.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_apm_service.h"
#include "ble/session/base_new_config.h"
#include "ble/core/active_protocols.h"
#include "foundation/hex.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

constexpr uint64_t kBaseConfigDpsPublishRecord = 5;
constexpr int64_t kBaseConfigDpsOtaFailure = 600;
constexpr int64_t kBaseConfigDpsMtpError = 124;
constexpr size_t kBaseConfigDpsLongestValue = 255;
// Timed reports: "00" + 13 ASCII bytes of milliseconds, or "01" + a 4-byte time.
constexpr size_t kBaseConfigDpsAsciiTimeEnd = 28;
constexpr size_t kBaseConfigDpsBinaryTimeEnd = 10;
constexpr size_t kBaseConfigDpsMillisDigits = 3;

void baseConfigDpsFail(const VanyxFailureError& failure, VanyxError error) {
  if (!failure) return;
  vanyxsdk_dispatch_async_on_main_thread([failure, error = std::move(error)] { failure(error); });
}

}  // namespace

void VanyxBLEBaseNewConfig::publishDpsWithDeviceInfo(const VanyxBLEDevicePtr& argument, const Value& dps,
                                                     VanyxSuccessHandler success, VanyxFailureError failure) {
  const std::string uuid = argument ? argument->uuid() : std::string();
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
  if (!device) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "publishDps {} ==> Device is not find", uuid);
    baseConfigDpsFail(failure, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  const auto fields = device->fields();
  if (fields.state == VanyxBLEDeviceStateUpgrading) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "device is OTA -- no publish");
    baseConfigDpsFail(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(kBaseConfigDpsOtaFailure, "VANYX_BLE_OTA_FAILURE"));
    return;
  }
  // Every DP must become an entry: one that cannot (an empty value, one too long for its one-byte length)
  // fails the publish instead of silently dropping the entries before it.
  VanyxKlvList list;
  bool complete = true;
  VanyxBLEDpKvlService::dps_2_KvlListWithDps(
      dps, fields.schemaDict.get(), fields.bleProtocolV,
      [&](uint32_t dpId, uint8_t type, const void* value, size_t length) {
        if (!complete) return;
        if (length == 0 || length > kBaseConfigDpsLongestValue || dpId > UINT8_MAX) {
          complete = false;
          return;
        }
        if (!make_klv_list(list, static_cast<uint8_t>(dpId), type, value, static_cast<uint8_t>(length))) {
          complete = false;
        }
      });
  Bytes data;
  if (!complete || klvlist_2_data(list, data) != VanyxFrameResultDone) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "{} ==> ret error", uuid);
    free_klv_list(list);
    baseConfigDpsFail(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(kBaseConfigDpsMtpError, "VANYX_BLE_MTP_ERROR"));
    return;
  }
  free_klv_list(list);
  publishCommandWithDeviceInfo(
      device, kVanyxBLECommandDps, data, 0, true,
      [success](const Bytes&) {
        if (success) success();
      },
      failure);
  VanyxSmartBLEAPMService::sharedInstance().putBLEAPMInDevId(fields.devId, kBaseConfigDpsPublishRecord, "", dps,
                                                              nullptr);
  device->updateActiveEvent();
}

void VanyxBLEBaseNewConfig::publishDpsWithDeviceInfo(const VanyxBLEDevicePtr&, const std::string&, uint32_t,
                                                     const Value&, VanyxSuccessHandler, VanyxFailureError failure) {
  baseConfigDpsFail(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorCommandFailed,
                                                                     "device return command error"));
}

void VanyxBLEBaseNewConfig::publishDpsUseTransportPipeWithDeviceInfo(const VanyxBLEDevicePtr&, const Value&,
                                                                     VanyxSuccessHandler, VanyxFailureError failure) {
  VANYX_LOGW(kVanyxSmartBLECoreKitLogModule,
             "NO impl `-publishDpsUseTransportPipeWithDeviceInfo:dps:success:failure:`");
  baseConfigDpsFail(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorCommandFailed,
                                                                     "device return command error"));
}

void VanyxBLEBaseNewConfig::publishWifiTransportDataWithDeviceInfo(const VanyxBLEDevicePtr&, const Bytes&,
                                                                   VanyxBLEDataSuccess, VanyxFailureError failure) {
  // Only the Security generation carries Wi-Fi transport data.
  baseConfigDpsFail(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorCommandFailed,
                                                                     "device return command error"));
}

void VanyxBLEBaseNewConfig::publishDpsStateQueryWithDeviceInfo(const VanyxBLEDevicePtr& argument, const Value& dpIds,
                                                               VanyxSuccessBOOL success, VanyxFailureError failure) {
  auto device = argument ? argument : deviceInfo();
  const std::string capability = device ? device->fields().bleCapability : std::string();
  const Value ids = dpIds.is_array() ? dpIds : Value::array();
  if (vanyxSmartBLEManagerHooks().bleCapabilityIsSupport(kVanyxBLECapabilityWifiTransportDpQuery, capability)) {
    Bytes payload{0x00, 0x0E};
    const std::string json = vanyxsdk_JSONString(Value{{"data", {{"dpId", ids}}}}).value_or("{}");
    payload.insert(payload.end(), json.begin(), json.end());
    publishWifiTransportDataWithDeviceInfo(
        device, payload,
        [success](const Bytes&) {
          if (success) vanyxsdk_dispatch_async_on_main_thread([success] { success(true); });
        },
        std::move(failure));
    return;
  }
  Bytes payload;
  for (const auto& id : ids) {
    // An odd digit count is padded in front: read in pairs, 300 ("12C") would otherwise ask for DP 0x12.
    std::string hex = VanyxBLEUtils::ToHex(static_cast<uint32_t>(vanyxsdk_toUInt(id)));
    if (hex.size() % 2) hex.insert(hex.begin(), '0');
    const Bytes unit = vanyxsdk_dataFromHexString(hex);
    payload.insert(payload.end(), unit.begin(), unit.end());
  }
  publishCommandWithDeviceInfo(
      device, queryDPType(), payload, 0, true,
      [success](const Bytes& answer) {
        const bool accepted = vanyxsdk_hexString(answer) == "00";
        VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "publishQueryDpCommand result {}", accepted);
        if (success) vanyxsdk_dispatch_async_on_main_thread([success, accepted] { success(accepted); });
      },
      std::move(failure));
}

void VanyxBLEBaseNewConfig::handleDpData(const Bytes& klv, const Bytes&, uint64_t type, const std::string& dpsTime,
                                         uint64_t reportMode) {
  auto device = deviceInfo();
  if (!device) return;
  const auto fields = device->fields();
  auto dps = VanyxBLEDpKvlService::kvlList_2_Dps(klv, fields.schemaDict.get());
  if (!dps) return;
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "{} ==> didNotify report of {} dps", fields.uuid, dps->size());
  // Reports of types 3 and 10 are acknowledged; the acknowledgement expects no answer of its own.
  std::optional<std::pair<uint64_t, Bytes>> ack;
  if (type == kVanyxBLECommandReportAck) ack.emplace(kVanyxBLECommandReportAck, Bytes{0x01, 0x03, 0x00});
  if (type == 10) ack.emplace(kVanyxBLECommandTimedReportAck, Bytes{0x85, 0x00});
  if (ack) {
    vanyxsdk_dispatch_async_on_main_thread([weak = weak_from_this(), device, ack = *ack] {
      if (auto self = weak.lock()) self->publishCommandWithDeviceInfo(device, ack.first, ack.second, 0, false, nullptr, nullptr);
    });
  }
  if (auto handler = handlerDelegate()) {
    handler->reportDps(*dps, fields.devId, dpsTime, reportMode, kVanyxBLEReportTypeBle);
  }
}

void VanyxBLEBaseNewConfig::handleDPTimeRequest(const std::string& hex, const Bytes& ackData, uint64_t commandType,
                                                uint64_t reportMode) {
  const std::string_view text(hex);
  std::string dpsTime;
  Bytes klv;
  if (text.starts_with("00") && text.size() >= kBaseConfigDpsAsciiTimeEnd) {
    const auto millis = vanyxsdk_stringFromHexString(text.substr(2, kBaseConfigDpsAsciiTimeEnd - 2)).value_or("");
    dpsTime = millis.size() > kBaseConfigDpsMillisDigits ? millis.substr(0, millis.size() - kBaseConfigDpsMillisDigits)
                                                          : std::string();
    klv = vanyxsdk_dataFromHexString(text.substr(kBaseConfigDpsAsciiTimeEnd));
  } else if (text.starts_with("01") && text.size() >= kBaseConfigDpsBinaryTimeEnd) {
    const Bytes time = vanyxsdk_dataFromHexString(text.substr(2, kBaseConfigDpsBinaryTimeEnd - 2));
    if (time.size() < 4) return;
    uint32_t seconds = 0;
    if (commandType == 32771 || commandType == 32773 || commandType == 32775) {
      seconds = (uint32_t{time[0]} << 24) | (uint32_t{time[1]} << 16) | (uint32_t{time[2]} << 8) | time[3];
    } else if (commandType == 10) {
      seconds = (uint32_t{time[3]} << 24) | (uint32_t{time[2]} << 16) | (uint32_t{time[1]} << 8) | time[0];
    } else {
      return;
    }
    dpsTime = std::to_string(seconds);
    klv = vanyxsdk_dataFromHexString(text.substr(kBaseConfigDpsBinaryTimeEnd));
  } else {
    return;
  }
  handleDpData(klv, ackData, commandType, dpsTime, reportMode);
}

}  // namespace vanyx
