#include "ble/report/config_package_notify_handler.h"

#include "ble/frame/ble_device_error.h"
#include "ble/frame/data_manager.h"
#include "ble/manager/ble_master_slave_util.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/session/status_service.h"
#include "ble/manager/ble_time_stamp.h"
#include "ble/report/config_package_notify_rows.h"
#include "ble/session/base_new_config.h"
#include "ble/core/active_protocols.h"
#include "ble/session/secret_new_config.h"
#include "device/device_connect_models.h"
#include "device/device_event_util.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "lan/socket_channel.h"

namespace vanyx {

namespace {

constexpr uint64_t kDispatchPlainReportMode = 6;
constexpr uint64_t kDispatchPipelineBle = 4;
constexpr size_t kDispatchAckedHead = 3;
constexpr size_t kDispatchFlaggedHead = 7;
// Node reports: byte 5 the sub-type, byte 6 the identity length n, the identity, 2 ack bytes, the DPs.
constexpr size_t kDispatchNodeSubTypeAt = 5;
constexpr size_t kDispatchNodeLengthAt = 6;
constexpr uint8_t kDispatchNodeOwn = 0;
constexpr uint8_t kDispatchNodeAccessory = 1;
constexpr uint8_t kDispatchNodeFollower = 2;
constexpr size_t kDispatchRemoteRecord = 10;
constexpr int64_t kDispatchPairFailure = 105;

struct DispatchRowsStore {
  std::mutex mutex;
  VanyxBLEConfigPackageNotifyRows rows;
};

DispatchRowsStore& dispatchRowsStore() {
  static NeverDestroyed<DispatchRowsStore> store;
  return *store;
}

Bytes dispatchSlice(const Bytes& data, size_t from, size_t to) {
  return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(to));
}

Value dispatchSchemaJson(const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  Value schema = Value::array();
  if (!model) return schema;
  for (const auto& entry : model->schemaArray()) {
    if (entry) schema.push_back(entry->toJson());
  }
  return schema;
}

// A device whose DPs are relayed through another BLE device (its local communication node) gets the
// report published to that node too; each missing piece stops the forwarding.
void dispatchLocalNodeForwarding(const VanyxBLEDevicePtr& device, const Bytes& dpData) {
  const auto fields = device->fields();
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(fields.devId);
  if (!model) return;
  auto communication = model->communication();
  if (!communication || !communication->isCarriedByLocalNode()) return;
  auto node = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(communication->localCommunicationNode());
  if (!node || !node->isOnline()) return;
  auto nodeSession = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithDevId(node->devId());
  auto nodeConfig = nodeSession ? nodeSession->configManager() : nullptr;
  if (!nodeConfig) return;
  nodeSession->configFittingSchemaDict(dispatchSchemaJson(model));
  auto dps = nodeConfig->dpsWithDeviceInfo(nodeSession, dpData, true);
  if (!dps) return;
  nodeConfig->publishDpsWithDeviceInfo(nodeSession, fields.uuid, kVanyxChildNodeSecTypeTextId, *dps, nullptr, nullptr);
}

void dispatchPost(std::string_view name, Value object) {
  VanyxSDKNotification::vanyxsdk_postNotificationName(name, std::move(object));
}

// The remote controls of a 32816 report: 10-byte records, trailing bytes ignored.
void dispatchRemoteControlGroup(const VanyxBLEDevicePtr& device, const Bytes& payload) {
  if (payload.size() < kDispatchRemoteRecord) return;
  const std::string devId = device->fields().devId;
  auto params = std::make_shared<VanyxSmartRemoteControlAuthParams>();
  params->remoteControlHandleType = kVanyxRemoteControlHandleAuth;
  params->deviceId = devId;
  for (size_t at = 0; at + kDispatchRemoteRecord <= payload.size(); at += kDispatchRemoteRecord) {
    auto record = std::make_shared<VanyxSmartRemoteControlModel>();
    record->type = payload[at];
    record->mac = vanyxsdk_hexString(dispatchSlice(payload, at + 1, at + 7));
    record->groupId = payload[at + 7];
    record->authDeviceS1 = vanyxsdk_hexString(dispatchSlice(payload, at + 8, at + 10));
    params->remoteControlList.push_back(std::move(record));
  }
  auto smartDevice = VanyxSmartDevice::deviceWithDeviceId(devId);
  if (smartDevice) smartDevice->handleRemoteControlGroup(params, nullptr, nullptr);
}

// 30: the network status of a dual-mode device. Answers whether the frame was taken (else no completion).
bool dispatchDualModeNetwork(const VanyxBLEDevicePtr& device, const Bytes& payload) {
  if (payload.size() != 1) return false;
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "Dual mode device network statue changed {}", vanyxsdk_hexString(payload));
  const int64_t status = payload[0];
  const std::string devId = device->fields().devId;
  auto smartDevice = VanyxSmartDevice::deviceWithDeviceId(devId);
  if (!smartDevice) return false;
  auto model = smartDevice->deviceModel();
  device->updateFields([status](VanyxBLEDeviceFields& f) {
    f.networkStatus = status;
    if (status == 0 || status == 1) f.isBLEChannelFirst = true;
    if (status == 2) f.isBLEChannelFirst = false;
  });
  if (status == 2 && model) model->setIsOnline(true);
  if ((status == 0 || status == 1) && model) model->setIsOnline(false);
  if (status == 0) VanyxSmartSocketChannel::sharedInstance().closeTcpClientWithDevId(devId);
  return true;
}

// 32: the device's public key in a local activation. Answers whether the frame had its length field.
bool dispatchKeyExchange(const VanyxBLEDevicePtr& device, const Bytes& decrypted) {
  constexpr size_t kLengthAt = 10;
  constexpr size_t kPayloadAt = 12;
  if (decrypted.size() < kPayloadAt) {
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "ECDH KEY EXCHANGE ==> data length wrong!!!");
    return false;
  }
  const size_t length = (size_t{decrypted[kLengthAt]} << 8) | decrypted[kLengthAt + 1];
  const size_t end = std::min(decrypted.size(), kPayloadAt + length);
  Bytes key = end > kPayloadAt + 1 ? dispatchSlice(decrypted, kPayloadAt + 1, end) : Bytes{};
  if (auto local = std::dynamic_pointer_cast<VanyxLocalBLEActiveProtocol>(device->localActiveMgr())) {
    local->receiveDevicePubKey(key);
  }
  return true;
}

void dispatchSecretAckCompletion(const VanyxBLEDevicePtr& device, const VanyxSmartBLEConfigNotifyItem& item) {
  const std::string hex = vanyxsdk_hexString(item.businessData);
  auto pairFailure = [] { return BLEError::vanyxsdk_BLEErrorWithErrorCode(kDispatchPairFailure, "publish pair command failure"); };
  if (hex.size() < 2) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> {} -> {}", device->uuid(), "configPackage",
               "VanyxBLESecretNewConfig ==> FRM_CMD_ACK or PAIR_RESP data get from device is wrong !!!!!!!!!!!!!!!!!!!!");
    VanyxBLEConfigPackageNotifyHandler::failureHandler(item.token, pairFailure());
    return;
  }
  const std::string_view ending = std::string_view(hex).substr(hex.size() - 2);
  if (ending == "00" || (ending == "02" && item.configType == kVanyxBLEConfigPair)) {
    VanyxBLEConfigPackageNotifyHandler::successHandler(item.token, item.businessData);
  } else {
    VanyxBLEConfigPackageNotifyHandler::failureHandler(item.token, pairFailure());
  }
}

}  // namespace

VanyxBLEConfigPackageNotifyRows vanyxBLEConfigPackageNotifyRows() {
  auto& store = dispatchRowsStore();
  std::lock_guard lock(store.mutex);
  return store.rows;
}

void vanyxUpdateBLEConfigPackageNotifyRows(const std::function<void(VanyxBLEConfigPackageNotifyRows&)>& change) {
  auto& store = dispatchRowsStore();
  std::lock_guard lock(store.mutex);
  if (change) change(store.rows);
}

void vanyxBLEAnswerDevice(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& data) {
  auto config = device ? device->configManager() : nullptr;
  if (!config) return;
  config->publishCommandWithDeviceInfo(device, type, data, 0, false, nullptr, nullptr);
}

std::shared_ptr<VanyxBLEConfigPackageNotifyHandler> VanyxBLEConfigPackageNotifyHandler::sharedInstance() {
  static NeverDestroyed<std::shared_ptr<VanyxBLEConfigPackageNotifyHandler>> shared(
      std::make_shared<VanyxBLEConfigPackageNotifyHandler>());
  return *shared;
}

void vanyxInstallBLEConfigPackageNotifyHandler() {
  vanyxInstallSmartBLEManagerPackageReceiver(
      []() -> std::shared_ptr<VanyxSmartBLEConfigPackageNotify> { return VanyxBLEConfigPackageNotifyHandler::sharedInstance(); });
}

void VanyxBLEConfigPackageNotifyHandler::resetForTesting() {
  std::lock_guard lock(mutex_);
  dataManagerDic_.clear();
  loggedRows_.clear();
}

void VanyxBLEConfigPackageNotifyHandler::logMissingRow(const VanyxBLEDevicePtr& device, std::string_view row) {
  const std::string uuid = device ? device->uuid() : std::string();
  {
    std::lock_guard lock(mutex_);
    if (!loggedRows_.insert(uuid + "/" + std::string(row)).second) return;
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> configPackage -> no handler for {} installed", uuid, row);
}

// ---- shared operations ----

void VanyxBLEConfigPackageNotifyHandler::cancelTokenTimer(const std::shared_ptr<VanyxBLECMDToken>& token) {
  if (!token) return;
  if (auto timer = token->timer()) {
    timer->invalidate();
    token->setTimer(nullptr);
  }
}

void VanyxBLEConfigPackageNotifyHandler::successHandler(const std::shared_ptr<VanyxBLECMDToken>& token,
                                                        const Bytes& data) {
  if (!token) return;
  cancelTokenTimer(token);
  vanyxsdk_dispatch_async_on_main_thread([token, data] { token->succeed(data); });
}

void VanyxBLEConfigPackageNotifyHandler::failureHandler(const std::shared_ptr<VanyxBLECMDToken>& token,
                                                        const std::optional<VanyxError>& error) {
  if (!token) return;
  cancelTokenTimer(token);
  if (!error) {
    VanyxBLEBaseNewConfig::failureHandler(token);
    return;
  }
  vanyxsdk_dispatch_async_on_main_thread([token, error = *error] { token->fail(error); });
}

void VanyxBLEConfigPackageNotifyHandler::checkSchemaDict(const VanyxBLEDevicePtr& device) {
  if (!device) return;
  // Read under the lock without copying the whole record: this runs for every frame.
  bool hasSchema = false;
  std::string devId;
  device->updateFields([&](VanyxBLEDeviceFields& f) {
    hasSchema = f.schemaDict && !f.schemaDict->empty();
    if (!hasSchema) devId = f.devId;
  });
  if (hasSchema) return;
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (!model) return;
  device->configSchemaDict(dispatchSchemaJson(model));
}

void VanyxBLEConfigPackageNotifyHandler::checkFittingSchemaDict(const VanyxBLEDevicePtr& device,
                                                                const std::string& fittingDevId) {
  if (!device) return;
  device->configFittingSchemaDict(
      dispatchSchemaJson(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(fittingDevId)));
}

uint64_t VanyxBLEConfigPackageNotifyHandler::reporeMode(int64_t flag) {
  switch (flag) {
    case 1: return 4;
    case 2: return 2;
    case 3: return 1;
    default: return 6;
  }
}

void VanyxBLEConfigPackageNotifyHandler::handleOTARequest(const std::shared_ptr<VanyxBLECMDToken>& token,
                                                          const Bytes& data) {
  if (!token) return;
  if (token->cmdType() == kVanyxBLEConfigOtaRequest) {
    cancelTokenTimer(token);
    VanyxBLEBaseNewConfig::handleOTARequest(token, data);
    return;
  }
  // The child-node request: byte 1 is the length n of what precedes the status byte n + 2.
  const size_t statusAt = data.size() >= 2 ? size_t{data[1]} + 2 : data.size();
  if (statusAt < data.size() && data[statusAt] == 0x00) {
    successHandler(token, data);
  } else {
    failureHandler(token, std::nullopt);
  }
}

std::shared_ptr<VanyxBLEDataManager> VanyxBLEConfigPackageNotifyHandler::dataManagerWithDeviceId(
    const std::string& devId) {
  std::lock_guard lock(mutex_);
  auto& manager = dataManagerDic_[devId];
  if (!manager) manager = std::make_shared<VanyxBLEDataManager>();
  return manager;
}

// ---- the secret generation ----

void VanyxBLEConfigPackageNotifyHandler::secretDpReport(const VanyxBLEDevicePtr& device,
                                                        const VanyxSmartBLEConfigNotifyItem& item) {
  auto config = device->configManager();
  if (!config) return;
  const Bytes& payload = item.businessData;
  const uint32_t wire = item.frameSecType;
  switch (item.configType) {
    case kVanyxBLEConfigDpReport:
    case kVanyxBLEConfigDpReport8001:
      config->handleDpData(payload, {}, wire, "", kDispatchPlainReportMode);
      return;
    case kVanyxBLEConfigTimedDpReport:
      config->handleDPTimeRequest(vanyxsdk_hexString(payload), {}, wire, kDispatchPlainReportMode);
      return;
    default:
      break;
  }
  const bool flagged = item.configType == kVanyxBLEConfigFlaggedReport ||
                       item.configType == kVanyxBLEConfigFlaggedTimedReport;
  const size_t head = flagged ? kDispatchFlaggedHead : kDispatchAckedHead;
  if (payload.size() < head) return;
  const Bytes ack = dispatchSlice(payload, 0, head);
  const Bytes dps = dispatchSlice(payload, head, payload.size());
  // The head's last byte is the report flag; the report family reads its mode (cache, cloud) from it.
  const uint64_t mode = reporeMode(payload[head - 1]);
  if (flagged) VANYX_LOGD(kVanyxSmartBLEKitLogModule, " ackData {} ", vanyxsdk_hexString(ack));
  if (item.configType == kVanyxBLEConfigAckedReport || item.configType == kVanyxBLEConfigFlaggedReport) {
    config->handleDpData(dps, ack, wire, "", mode);
  } else {
    config->handleDPTimeRequest(vanyxsdk_hexString(dps), ack, wire, mode);
  }
  dispatchLocalNodeForwarding(device, dps);
}

void VanyxBLEConfigPackageNotifyHandler::secretNodeReport(const VanyxBLEDevicePtr& device,
                                                          const VanyxSmartBLEConfigNotifyItem& item) {
  const Bytes& payload = item.businessData;
  if (payload.size() <= kDispatchNodeLengthAt) return;
  const size_t identityEnd = kDispatchNodeLengthAt + 1 + payload[kDispatchNodeLengthAt];
  if (payload.size() < identityEnd + 2) return;
  const uint8_t subType = payload[kDispatchNodeSubTypeAt];
  const Bytes ack = dispatchSlice(payload, identityEnd, identityEnd + 2);
  const Bytes dps = dispatchSlice(payload, identityEnd + 2, payload.size());
  auto config = device->configManager();
  if (subType == kDispatchNodeOwn) {
    if (!config) return;
    // The first ack byte is the report flag.
    const uint64_t mode = reporeMode(ack[0]);
    if (item.configType == kVanyxBLEConfigNodeReport) {
      config->handleDpData(dps, ack, item.frameSecType, "", mode);
      dispatchLocalNodeForwarding(device, dps);
    } else if (auto secret = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(config)) {
      // The device's own time-stamped DPs: the stamp goes before the DPs, as for the accessories' 32777.
      secret->handleDpWithTimeData(dps, std::nullopt, ack, item.frameSecType, "", mode);
    }
    return;
  }
  if (subType != kDispatchNodeAccessory && subType != kDispatchNodeFollower) return;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- {} notify -- business of {} bytes",
             subType == kDispatchNodeFollower ? "master slave" : "fitting", payload.size());
  auto rows = vanyxBLEConfigPackageNotifyRows();
  if (!rows.fittingDpReport) {
    logMissingRow(device, "accessory and follower DPs");
    return;
  }
  VanyxBLEFittingDpReport report;
  report.configType = item.configType;
  report.subType = subType;
  report.identity = dispatchSlice(payload, kDispatchNodeLengthAt + 1, identityEnd);
  report.ackData = ack;
  report.dpData = dps;
  report.wireCode = item.frameSecType;
  report.reportMode = reporeMode(ack[0]);
  rows.fittingDpReport(device, report);
}

void VanyxBLEConfigPackageNotifyHandler::secretConfigPackageWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                                                          const VanyxSmartBLEConfigNotifyItem& item) {
  if (!device) return;
  checkSchemaDict(device);
  auto config = device->configManager();
  const Bytes& payload = item.businessData;
  const VanyxBLEDevicePtr answerDevice = item.token && item.token->deviceInfo() ? item.token->deviceInfo() : device;
  struct {
    std::string uuid, devId;
  } fields;
  device->updateFields([&](VanyxBLEDeviceFields& f) {
    fields.uuid = f.uuid;
    fields.devId = f.devId;
  });
  switch (item.configType) {
    case kVanyxBLEConfigCommandReceived:
      VanyxSmartDeviceEventUtil::successEventWithPipelineType(kDispatchPipelineBle);
      break;
    case kVanyxBLEConfigDpReport:
    case kVanyxBLEConfigDpReport8001:
    case kVanyxBLEConfigTimedDpReport:
    case kVanyxBLEConfigAckedReport:
    case kVanyxBLEConfigAckedTimedReport:
    case kVanyxBLEConfigFlaggedReport:
    case kVanyxBLEConfigFlaggedTimedReport:
      secretDpReport(device, item);
      break;
    case kVanyxBLEConfigNodeReport:
    case kVanyxBLEConfigNodeTimedReport:
      secretNodeReport(device, item);
      break;
    case kVanyxBLEConfigMilliTime:
      VanyxBLETimeStamp::getCloudTimeStampWithSuccess([answerDevice] {
        vanyxBLEAnswerDevice(answerDevice, kVanyxBLEConfigMilliTime, VanyxBLETimeStamp::sendMilliUnixTimeStampCommand());
      });
      break;
    case kVanyxBLEConfigCalendarTime:
      VanyxBLETimeStamp::getCloudTimeStampWithSuccess([answerDevice] {
        vanyxBLEAnswerDevice(answerDevice, kVanyxBLEConfigCalendarTime,
                             VanyxBLETimeStamp::sendCalendarTimeCommandWhetherIsZeroZone(true));
      });
      break;
    case kVanyxBLEConfigSystemTime:
      vanyxBLEAnswerDevice(answerDevice, kVanyxBLEConfigSystemTime, VanyxBLETimeStamp::getSystemTimeDataToBLE());
      break;
    case kVanyxBLEConfigSummerTime:
      handleSummerTimeReq(payload, device);
      break;
    case kVanyxBLEConfigWeather:
      handleWeatherRequest(payload, device, false);
      return;  // no completion
    case kVanyxBLEConfigLocationWeather:
      handleWeatherRequest(payload, device, true);
      break;
    case kVanyxBLEConfigIoTTransparent:
      if (config) config->handleIoTTransparentData(item.decryptData, payload);
      break;
    case kVanyxBLEConfigLinkEncrypt:
      if (config && payload.size() >= 2) config->handleDeviceLinkEncryptState(payload[1] != 0);
      break;
    case kVanyxBLEConfigAppTransparent:
      if (config) config->handleTransparentData(payload);
      break;
    case kVanyxBLEConfigWifiTransport:
    case kVanyxBLEConfigComboTransport:
      handleComboWifiTransportData(payload, device, item.configType);
      break;
    case kVanyxBLEConfigNodeInfo: {
      auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(fields.devId);
      const Value meta = model ? model->meta() : Value::object();
      const Value attr = meta.is_object() ? meta.value("bluetoothLeadFollowAttr", Value()) : Value();
      const bool masterSlave = VanyxBLEMasterSlaveUtil::isSupportMasterSlave(attr);
      auto rows = vanyxBLEConfigPackageNotifyRows();
      auto& row = masterSlave ? rows.reportSlaveInfo : rows.reportFittingInfo;
      if (row) {
        row(device, payload);
      } else {
        logMissingRow(device, masterSlave ? "follower information" : "accessory information");
      }
      break;
    }
    case kVanyxBLEConfigRemoteControlGroup:
      dispatchRemoteControlGroup(device, payload);
      break;
    case kVanyxBLEConfigDualModeNetwork:
      if (!dispatchDualModeNetwork(device, payload)) return;
      break;
    case kVanyxBLEConfigKeyExchange:
      if (!dispatchKeyExchange(device, item.decryptData)) return;
      break;
    case kVanyxBLEConfigNetworkError: {
      Value report{{"error", Value::binary(payload)}};
      if (!fields.uuid.empty()) report["uuid"] = fields.uuid;
      dispatchPost(kNotificationBLENotificationErrorNetworkReport, std::move(report));
      vanyxBLEAnswerDevice(answerDevice, kVanyxBLEConfigNetworkError, Bytes{0x00});
      break;
    }
    case kVanyxBLEConfigTransparent: {
      VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> transparent data -> {} bytes", fields.uuid, payload.size());
      dispatchPost(kNotificationBLETransparentData, Value{{"devId", fields.devId}, {"data", vanyxsdk_hexString(payload)}});
      if (auto delegate = VanyxSmartBLEManager::sharedInstance().delegate()) {
        vanyxsdk_dispatch_async_on_main_thread(
            [delegate, payload, devId = fields.devId] { delegate->bleReceiveTransparentData(payload, devId); });
      }
      break;
    }
    case kVanyxBLEConfigBigDataA:
    case kVanyxBLEConfigBigDataB:
      dispatchPost(kNotificationBLEBigDataReport,
                   Value{{"uuid", fields.uuid}, {"data", Value::binary(payload)}, {"type", item.configType}});
      break;
    case kVanyxBLEConfigVoiceControl:
      handleAlexaVoiceWithAdvInfo(device, item.configType, payload);
      dispatchPost(kNotificationBLEAudioVoiceControl, Value{{"uuid", fields.uuid}, {"data", Value::binary(payload)}});
      break;
    case kVanyxBLEConfigVoiceAudio:
      if (fields.uuid.empty()) break;
      handleAlexaVoiceWithAdvInfo(device, item.configType, payload);
      dispatchPost(kNotificationBLEAudioSendData, Value{{"uuid", fields.uuid}, {"data", Value::binary(payload)}});
      break;
    case kVanyxBLEConfigVoiceToken:
      if (fields.uuid.empty()) break;
      handleAlexaVoiceWithAdvInfo(device, item.configType, payload);
      dispatchPost(kNotificationBLEAudioReportToken, Value{{"uuid", fields.uuid}, {"data", Value::binary(payload)}});
      break;
    case kVanyxBLEConfigVoiceControl2:
      handleAlexaVoiceWithAdvInfo(device, item.configType, payload);
      break;
    case kVanyxBLEConfigVoiceAudio2:
      if (!fields.uuid.empty()) handleAlexaVoiceWithAdvInfo(device, item.configType, payload);
      break;
    case kVanyxBLEConfigExtModule: {
      auto rows = vanyxBLEConfigPackageNotifyRows();
      if (rows.saveExtendedModuleInfo) {
        rows.saveExtendedModuleInfo(fields.devId, payload);
      } else {
        logMissingRow(device, "extension module information");
      }
      break;
    }
    default:
      break;
  }
  if (!item.token) return;
  switch (item.configType) {
    case kVanyxBLEConfigPair:
    case kVanyxBLEConfigCommandAck:
      dispatchSecretAckCompletion(device, item);
      return;
    default:
      // The firmware requests (12, 128) included: the firmware side reads the device's answer itself.
      successHandler(item.token, payload);
      return;
  }
}

}  // namespace vanyx
