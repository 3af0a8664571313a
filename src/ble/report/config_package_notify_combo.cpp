// The combo Wi-Fi transport of dual-mode devices: Wi-Fi lists, configuration states, device logs, the local
// activation's answers and JSON DP reports, whole or reassembled from sub-packets.
#include "ble/report/config_package_notify_handler.h"

#include <algorithm>
#include <cctype>

#include "ble/frame/data_manager.h"
#include "ble/core/active_protocols.h"
#include "ble/session/pairing/dual_mode_notifications.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"

namespace vanyx {

namespace {

constexpr uint16_t kComboWifiList = 3;
constexpr uint16_t kComboConfigState = 4;
constexpr uint16_t kComboDeviceLog = 5;
constexpr uint16_t kComboMachineKeyCheck = 7;
constexpr uint16_t kComboSchemaCheck = 8;
constexpr uint16_t kComboSchema = 9;
constexpr uint16_t kComboJsonDps = 13;
constexpr size_t kComboMinimum = 3;
constexpr uint8_t kComboSegmentedHead[] = {0x00, 0x03};
// Report types of a JSON DP report's "type".
constexpr uint64_t kComboReportSync = 17;
constexpr uint64_t kComboReportQuery = 1;

Value comboJsonObject(const Bytes& data) {
  const Bytes json = VanyxBLEConfigPackageNotifyHandler::splitDeviceData(data);
  if (json.empty()) return Value();
  auto parsed = vanyxsdk_objectFromJSONData(json);
  return parsed && parsed->is_object() ? *parsed : Value();
}

Bytes comboFrom(const Bytes& data, size_t at) {
  return at < data.size() ? Bytes(data.begin() + static_cast<std::ptrdiff_t>(at), data.end()) : Bytes{};
}

std::string comboLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

void comboJsonDpReport(const VanyxBLEDevicePtr& device, const Bytes& body) {
  const auto fields = device->fields();
  if (body.empty()) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "device report dps is blank: {}", fields.uuid);
    return;
  }
  VanyxError error;
  auto parsed = vanyxsdk_objectFromJSONData(body, kVanyxJSONReadingFragmentsAllowed, &error);
  if (!parsed) {
    // The report is the user's: its length, not its bytes.
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "device report dps is error: {}, {}, data of {} bytes", fields.uuid,
               error.message, body.size());
    return;
  }
  if (!parsed->is_object() || parsed->empty()) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "device report dps count 0: {}", fields.uuid);
    return;
  }
  const Value& report = *parsed;
  const Value dps = report.value("dps", Value());
  const Value times = report.value("t", Value::object());
  const Value type = report.value("type", Value());
  uint64_t reportType = 0;
  if (type.is_string()) {
    const std::string lower = comboLower(type.get<std::string>());
    if (lower == "sync") reportType = kComboReportSync;
    if (lower == "query") reportType = kComboReportQuery;
  }
  int64_t flag = 0;
  const Value channel = report.value("BLE_CHAN_INFO", Value());
  if (channel.is_object() && channel.contains("FLAG") && channel["FLAG"].is_number()) flag = channel["FLAG"].get<int64_t>();
  const uint64_t mode = VanyxBLEConfigPackageNotifyHandler::reporeMode(flag);
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "report dps uuid:{}, devId: {}, cmd: {:x}, info of {} entries", fields.uuid,
             fields.devId, kComboJsonDps, report.size());
  if (!dps.is_object() || dps.empty()) return;
  auto config = device->configManager();
  auto handler = config ? config->handlerDelegate() : nullptr;
  if (handler) handler->reportDpsWithTimeMap(dps, fields.devId, times.is_object() ? times : Value::object(), mode, reportType);
}

}  // namespace

Bytes VanyxBLEConfigPackageNotifyHandler::splitDeviceData(const Bytes& data) {
  const auto open = std::find(data.begin(), data.end(), static_cast<uint8_t>('{'));
  const auto close = std::find(data.rbegin(), data.rend(), static_cast<uint8_t>('}'));
  if (open == data.end() || close == data.rend()) return {};
  const auto end = close.base();  // one past the last "}"
  if (end <= open) return {};
  return Bytes(open, end);
}

void VanyxBLEConfigPackageNotifyHandler::handleComboWifiTransportData(const Bytes& payload,
                                                                     const VanyxBLEDevicePtr& device,
                                                                     uint64_t configType) {
  if (!device || payload.size() < 2) return;
  const Bytes head(payload.begin(), payload.begin() + 2);
  const Bytes body(payload.begin() + 2, payload.end());
  if (head == Bytes(std::begin(kComboSegmentedHead), std::end(kComboSegmentedHead))) {
    auto self = shared_from_this();
    std::weak_ptr<VanyxBLEDeviceInfoProtocol> weak = device;
    VanyxBLEDataManager::sharedInstance().handleNotifyData(
        body, device, configType, head, [self, weak](const std::optional<Bytes>& whole) {
          auto device = weak.lock();
          if (whole && device) self->handleComboWifiTransportTotalData(*whole, device);
        });
    return;
  }
  handleComboWifiTransportTotalData(body, device);
}

void VanyxBLEConfigPackageNotifyHandler::handleComboWifiTransportTotalData(const Bytes& data,
                                                                          const VanyxBLEDevicePtr& device) {
  if (!device || data.size() < kComboMinimum) return;
  const auto type = static_cast<uint16_t>((data[0] << 8) | data[1]);
  const std::string uuid = device->uuid();
  auto local = std::dynamic_pointer_cast<VanyxLocalBLEActiveProtocol>(device->localActiveMgr());
  switch (type) {
    case kComboWifiList: {
      const Value body = comboJsonObject(data);
      const Value list = body.is_object() ? body.value("wifi_list", Value()) : Value();
      if (!list.is_array()) {
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, " ===> Device upload Wi-Fi List is null <===");
        return;
      }
      VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLENotificationWifiList,
                                                          Value{{"uuid", uuid}, {"wifiList", list}});
      return;
    }
    case kComboConfigState: {
      const Value body = comboJsonObject(data);
      if (!body.is_object()) {
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> Device upload State -> no JSON object, nothing posted", uuid);
        return;
      }
      VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> {} -> VanyxBLESecretNewConfig ==> @{}", uuid,
                 "Device upload State", body.dump());
      VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLENotificationConfigStateReport,
                                                          Value{{"uuid", uuid}, {"configState", body}});
      return;
    }
    case kComboDeviceLog:
      VanyxSDKNotification::vanyxsdk_postNotificationName(
          kNotificationBLENotificationLoadDeviceLog, Value{{"uuid", uuid}, {"deviceLog", Value::binary(comboFrom(data, 4))}});
      return;
    case kComboMachineKeyCheck:
      if (local) local->receiveDeviceMachineKeyCheckResult(comboFrom(data, 2));
      return;
    case kComboSchemaCheck:
      if (local) local->receiveDeviceSchemaCheckResult(comboFrom(data, 2));
      return;
    case kComboSchema: {
      Bytes schema = comboFrom(data, 2);
      if (!schema.empty() && schema.back() == 0x00) schema.pop_back();
      if (local) local->receiveDeviceSchema(schema);
      return;
    }
    case kComboJsonDps:
      comboJsonDpReport(device, comboFrom(data, 2));
      return;
    default:
      return;
  }
}

}  // namespace vanyx
