#include "ble/session/secret_new_config.h"

#include <atomic>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/ble_dp_kvl_service.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/frame/klv_list.h"
#include "ble/frame/scan/ble_common_method.h"
#include "ble/frame/secret_new_cryptology.h"
#include "ble/core/log_event_service.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_apm_service.h"
#include "fmt/format.h"
#include "foundation/clock.h"
#include "foundation/crypto/crc.h"
#include "foundation/hex.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/random.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

constexpr uint64_t kSecretConfigDpsRecord = 5;
constexpr uint64_t kSecretConfigPipelineBle = 4;
constexpr int64_t kSecretConfigOtaFailure = 600;
constexpr int64_t kSecretConfigMtpError = 124;
constexpr uint64_t kSecretConfigDpsV4 = 36;
constexpr uint64_t kSecretConfigChildDpsV4 = 40;
constexpr uint32_t kSecretConfigWireIoT = 0x8019;
constexpr uint32_t kSecretConfigWirePlain = 0x0020;
constexpr double kSecretConfigRefusalSeconds = 1.0;

std::atomic<bool>& secretConfigReplaySetting() {
  static std::atomic<bool> enabled{true};
  return enabled;
}

// Frame types that the sending rules send plain while the device has no keyed encryption yet.
bool secretConfigPlainBeforeKeys(uint32_t wire) {
  switch (wire) {
    case 0x0001: case 0x0015: case 0x0016: case 0x0017: case 0x001A: case 0x001B: case 0x0021: case 0x0022:
    case 0x0040: case 0x0041: case 0x801B: case 0x801E: case 0x801F:
      return true;
    default:
      return false;
  }
}

uint32_t secretConfigBig32(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

void secretConfigFailOnMain(const VanyxFailureError& failure, VanyxError error) {
  if (!failure) return;
  vanyxsdk_dispatch_async_on_main_thread([failure, error = std::move(error)] { failure(error); });
}

Value secretConfigEventInfo(const VanyxBLEDeviceFields& fields, const Value& dps) {
  return Value{{"dps", dps}, {"uuid", fields.uuid}, {"pid", fields.pid}};
}

double secretConfigPv(const std::string& pv) {
  try {
    return pv.empty() ? 0 : std::stod(pv);
  } catch (...) {
    return 0;
  }
}

}  // namespace

bool vanyxBLESecretReplayProtection() { return secretConfigReplaySetting().load(); }
void vanyxBLESetSecretReplayProtection(bool enabled) { secretConfigReplaySetting().store(enabled); }

std::shared_ptr<VanyxBLESecretNewConfig> VanyxBLESecretNewConfig::create() {
  std::shared_ptr<VanyxBLESecretNewConfig> config(new VanyxBLESecretNewConfig());
  config->setWriteQueue(DispatchQueue::createOnSharedWorkers(
      fmt::format("com.vanyx.kVPSecretWriteQueueName.{:.0f}.{}", Clock::wallSecondsSince1970(),
                  vanyxsdk_randomIntBetween(0, 10000))));
  config->observeLifecycle();
  return config;
}

std::shared_ptr<VanyxBLESecretDualModeNewConfig> VanyxBLESecretDualModeNewConfig::create() {
  std::shared_ptr<VanyxBLESecretDualModeNewConfig> config(new VanyxBLESecretDualModeNewConfig());
  config->setWriteQueue(DispatchQueue::createOnSharedWorkers(
      fmt::format("com.vanyx.kVPSecretWriteQueueName.{:.0f}.{}", Clock::wallSecondsSince1970(),
                  vanyxsdk_randomIntBetween(0, 10000))));
  config->observeLifecycle();
  return config;
}

std::shared_ptr<VanyxBLESecretZigbeeNewConfig> VanyxBLESecretZigbeeNewConfig::create() {
  std::shared_ptr<VanyxBLESecretZigbeeNewConfig> config(new VanyxBLESecretZigbeeNewConfig());
  config->setWriteQueue(DispatchQueue::createOnSharedWorkers(
      fmt::format("com.vanyx.kVPSecretWriteQueueName.{:.0f}.{}", Clock::wallSecondsSince1970(),
                  vanyxsdk_randomIntBetween(0, 10000))));
  config->observeLifecycle();
  return config;
}

VanyxSecTrsmitrContext& VanyxBLESecretNewConfig::sec_trsmitr_proc() {
  std::lock_guard lock(secretMutex_);
  if (!secTrsmitrProc_) secTrsmitrProc_ = sec_create_trsmitr_init();
  return *secTrsmitrProc_;
}

int64_t VanyxBLESecretNewConfig::packageMaxSize() const {
  std::lock_guard lock(secretMutex_);
  return packageMaxSize_;
}

void VanyxBLESecretNewConfig::setPackageMaxSize(int64_t size) {
  std::lock_guard lock(secretMutex_);
  packageMaxSize_ = size;
}

void VanyxBLESecretNewConfig::resetAllparameters() {
  VanyxBLEBaseNewConfig::resetAllparameters();
  std::lock_guard lock(secretMutex_);
  securityDevInfo_.reset();
  linkSuccessBlock_ = nullptr;
}

void VanyxBLESecretNewConfig::didLinkUp(const VanyxBLEDevicePtr&) {
  std::lock_guard lock(secretMutex_);
  lastAcceptedSn_.reset();
  linkEncryptReported_ = false;
}

// ---- incoming frames ----

void VanyxBLESecretNewConfig::didPackagedNotifyData(const Bytes& frame) {
  auto item = processNotifyData(frame);
  if (!item) return;
  if (auto receiver = packageNotify()) receiver->secretConfigPackageWithDeviceInfo(deviceInfo(), *item);
}

void VanyxBLESecretNewConfig::answerIoTFailure(uint32_t wireCode, const Bytes& decrypted) {
  if (wireCode != kSecretConfigWireIoT) return;
  // The error bytes of a frame that failed its length or CRC check.
  handleIoTTransparentDataAck(decrypted, Bytes{0x00, 0x00, 0x00, 0x02});
}

std::optional<VanyxSmartBLEConfigNotifyItem> VanyxBLESecretNewConfig::processNotifyData(const Bytes& frame) {
  auto codec = cryptologyManager();
  auto device = deviceInfo();
  if (!codec || frame.empty()) return std::nullopt;
  const auto decrypted = codec->decodeWithData(frame);
  if (!decrypted) return std::nullopt;
  const Bytes& plain = *decrypted;
  const uint32_t wire = plain.size() >= 10 ? (uint32_t{plain[8]} << 8) | plain[9] : 0;
  if (plain.size() < 12) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "error : VanyxBLESecretNewConfig ==> decryptData length wrong!!!");
    answerIoTFailure(wire, plain);
    return std::nullopt;
  }
  const size_t n = (size_t{plain[10]} << 8) | plain[11];
  if (12 + n + 2 > plain.size() ||
      vanyxsdk_crc16Modbus(std::span<const uint8_t>(plain.data(), 12 + n)) !=
          ((uint16_t{plain[12 + n]} << 8) | plain[13 + n])) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "error : VanyxBLESecretNewConfig ==> SEC BLE crc check failure!!!!");
    answerIoTFailure(wire, plain);
    return std::nullopt;
  }
  const auto fields = device ? device->fields() : VanyxBLEDeviceFields{};
  // A keyed session takes plain frames only where a device itself would send them plain: anything in radio
  // range could otherwise forge reports into it.
  const bool keyed = fields.encryptType == 1 || !codec->sessionKey().empty();
  if (frame[0] == VanyxBLESecretFlagPlain && keyed && wire != kSecretConfigWirePlain &&
      !(fields.encryptType != 1 && secretConfigPlainBeforeKeys(wire))) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretNewConfig ==> plain frame {:#06x} in a keyed session dropped",
               wire);
    return std::nullopt;
  }
  const uint32_t sn = secretConfigBig32(plain, 0);
  {
    std::lock_guard lock(secretMutex_);
    if (vanyxBLESecretReplayProtection() && lastAcceptedSn_ && sn <= *lastAcceptedSn_) {
      VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretNewConfig ==> replayed frame sn {} (last {}) dropped", sn,
                 *lastAcceptedSn_);
      return std::nullopt;
    }
    lastAcceptedSn_ = sn;
  }
  if (device) device->updateFields([sn](VanyxBLEDeviceFields& f) { f.ack = sn; });
  VanyxSmartBLEConfigNotifyItem item;
  item.frameSecType = wire;
  item.snData.assign(plain.begin(), plain.begin() + 4);
  item.ackData.assign(plain.begin() + 4, plain.begin() + 8);
  item.businessData.assign(plain.begin() + 12, plain.begin() + 12 + static_cast<std::ptrdiff_t>(n));
  item.decryptData = plain;
  item.configType = codec->protocolType2ConfigType(wire);
  item.token = getCMDTokenWithType(item.configType);
  // Reports and transparent data are the user's: the frame is logged by type and length only.
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretNewConfig ==> sn {} ack {} type {:#06x} len {}", sn,
             secretConfigBig32(plain, 4), wire, n);
  return item;
}

// ---- DP publish ----

VanyxBLEDevicePtr VanyxBLESecretNewConfig::publishTarget(const VanyxBLEDevicePtr& argument, const Value& dps,
                                                         const VanyxFailureError& failure) {
  const std::string uuid = argument ? argument->uuid() : std::string();
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
  if (!device) {
    // A caller would wait for ever on a device that is not there; it hears 122 instead.
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "publishDps VanyxBLESecretNewConfig ==> Device is not find");
    secretConfigFailOnMain(failure, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return nullptr;
  }
  const auto fields = device->fields();
  if (fields.state == VanyxBLEDeviceStateUpgrading) {
    const VanyxError error = BLEError::vanyxsdk_BLEErrorWithErrorCode(kSecretConfigOtaFailure, "VANYX_BLE_OTA_FAILURE");
    Value info = secretConfigEventInfo(fields, dps);
    info["state"] = "VanyxSmartBLEDeviceStateOTA";
    VanyxBLECoreEventUtil::failedEventWithPipelineType(kSecretConfigPipelineBle, secretConfigPv(fields.pv), error, info);
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "return : VanyxBLESecretNewConfig ==> device is OTA -- no publish");
    secretConfigFailOnMain(failure, error);
    return nullptr;
  }
  return device;
}

std::optional<Bytes> VanyxBLESecretNewConfig::klvOf(const VanyxBLEDeviceFields& fields, const Value& dps, bool fitting) {
  // Every DP must become an entry: a refused one fails the publish rather than silently dropping the entries
  // made before it.
  VanyxKlvList list;
  bool complete = true;
  const auto* schema = fitting ? fields.fittingSchemaDict.get() : fields.schemaDict.get();
  VanyxBLEDpKvlService::dps_2_KvlListWithDps(
      dps, schema, fields.bleProtocolV, [&](uint32_t dpId, uint8_t type, const void* value, size_t length) {
        if (!complete) return;
        if (dpId > UINT8_MAX || length > UINT16_MAX ||
            !sec_make_klv_list(list, static_cast<uint8_t>(dpId), type, value, static_cast<uint16_t>(length))) {
          complete = false;
        }
      });
  Bytes data;
  const uint8_t form = fields.bleProtocolV >= 4 ? kVanyxKlvTwoByteLengthForm : 0;
  const bool ok = complete && sec_klvlist_2_data(list, data, form) == VanyxFrameResultDone;
  sec_free_klv_list(list);
  if (!ok) return std::nullopt;
  return data;
}

void VanyxBLESecretNewConfig::publishDpsPayload(const VanyxBLEDevicePtr& device, const Value& dps, uint64_t configType,
                                                const Bytes& head, const Bytes& klv, VanyxSuccessHandler success,
                                                VanyxFailureError failure) {
  const auto fields = device->fields();
  Bytes payload;
  if (fields.bleProtocolV >= 4) {
    payload = {0x00, 0x00, 0x00, static_cast<uint8_t>(fields.sn >> 8), static_cast<uint8_t>(fields.sn)};
  }
  vanyxsdk_appendBytes(payload, head);
  vanyxsdk_appendBytes(payload, klv);
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "publish dps from ble secret uuid: {} dps : {}", fields.uuid,
             vanyxsdk_toString(dps));
  publishCommandWithDeviceInfo(
      device, configType, payload, 0, true,
      [success](const Bytes&) {
        if (success) success();
      },
      [fields, dps, failure](const VanyxError& error) {
        VanyxBLECoreEventUtil::failedEventWithPipelineType(kSecretConfigPipelineBle, secretConfigPv(fields.pv), error,
                                                           secretConfigEventInfo(fields, dps));
        if (failure) failure(error);
      });
  VanyxSmartBLEAPMService::sharedInstance().putBLEAPMInDevId(fields.devId, kSecretConfigDpsRecord, "", dps, nullptr);
  device->updateActiveEvent();
}

void VanyxBLESecretNewConfig::publishDpsWithDeviceInfo(const VanyxBLEDevicePtr& argument, const Value& dps,
                                                       VanyxSuccessHandler success, VanyxFailureError failure) {
  auto device = publishTarget(argument, dps, failure);
  if (!device) return;
  const auto fields = device->fields();
  const auto klv = klvOf(fields, dps, false);
  if (!klv) {
    const VanyxError error = BLEError::vanyxsdk_BLEErrorWithErrorCode(kSecretConfigMtpError, "VANYX_BLE_MTP_ERROR");
    Value info = secretConfigEventInfo(fields, dps);
    info["schemaDict"] = "";
    VanyxBLECoreEventUtil::failedEventWithPipelineType(kSecretConfigPipelineBle, secretConfigPv(fields.pv), error, info);
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "error : VanyxBLESecretNewConfig ==> ret error");
    secretConfigFailOnMain(failure, error);
    return;
  }
  publishDpsPayload(device, dps, fields.bleProtocolV >= 4 ? kSecretConfigDpsV4 : kVanyxBLECommandDps, {}, *klv,
                    std::move(success), std::move(failure));
}

void VanyxBLESecretNewConfig::publishDpsWithDeviceInfo(const VanyxBLEDevicePtr& argument,
                                                       const std::optional<std::string>& childNodeId, uint32_t secType,
                                                       const Value& dps, VanyxSuccessHandler success,
                                                       VanyxFailureError failure) {
  auto device = publishTarget(argument, dps, failure);
  if (!device) return;
  const auto fields = device->fields();
  const auto klv = klvOf(fields, dps, childNodeId.has_value());
  if (!klv) {
    const VanyxError error = BLEError::vanyxsdk_BLEErrorWithErrorCode(kSecretConfigMtpError, "VANYX_BLE_MTP_ERROR");
    VanyxBLECoreEventUtil::failedEventWithPipelineType(kSecretConfigPipelineBle, secretConfigPv(fields.pv), error,
                                                       secretConfigEventInfo(fields, dps));
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "error : VanyxBLESecretNewConfig ==> ret error");
    secretConfigFailOnMain(failure, error);
    return;
  }
  Bytes head;
  if (!childNodeId) {
    head = {0x00};
  } else if (secType == 1 || secType == 2) {
    const auto block = VanyxBLECommonMethod::childDeviceLengthAndInfoWithNodeId(*childNodeId, static_cast<int>(secType));
    if (!block) {
      secretConfigFailOnMain(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(kSecretConfigMtpError, "VANYX_BLE_MTP_ERROR"));
      return;
    }
    head.push_back(static_cast<uint8_t>(secType));
    head.insert(head.end(), block->begin(), block->end());
  }
  publishDpsPayload(device, dps, fields.bleProtocolV >= 4 ? kSecretConfigChildDpsV4 : kVanyxBLECommandDps, head, *klv,
                    std::move(success), std::move(failure));
}

void VanyxBLESecretNewConfig::publishDpsWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& childNodeId,
                                                       uint32_t secType, const Value& dps, VanyxSuccessHandler success,
                                                       VanyxFailureError failure) {
  publishDpsWithDeviceInfo(device, std::optional<std::string>(childNodeId), secType, dps, std::move(success),
                           std::move(failure));
}

std::optional<Value> VanyxBLESecretNewConfig::dpsWithDeviceInfo(const VanyxBLEDevicePtr& argument, const Bytes& dpsData,
                                                                bool isFittingDevice) {
  auto device = argument ? argument : deviceInfo();
  if (!device) return std::nullopt;
  const auto fields = device->fields();
  return VanyxBLEDpKvlService::sec_kvlList_2_Dps(dpsData,
                                                 isFittingDevice ? fields.fittingSchemaDict.get() : fields.schemaDict.get(),
                                                 fields.bleProtocolV >= 4 ? 1 : 0);
}

// ---- connect ----

bool VanyxBLESecretNewConfig::isRefuseConnect(const std::string& uuid) {
  if (uuid.empty()) return false;
  const double now = Clock::wallSecondsSince1970();
  std::lock_guard lock(secretMutex_);
  auto it = connectingProtect_.find(uuid);
  const double last = it == connectingProtect_.end() ? 0 : it->second;
  if (last != 0 && now - last < kSecretConfigRefusalSeconds) return true;
  connectingProtect_[uuid] = now;
  return false;
}

void VanyxBLESecretNewConfig::connectWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& localKey,
                                                    const std::optional<std::string>& secKey,
                                                    const std::optional<std::string>& sign,
                                                    VanyxSuccessHandler success, VanyxFailureError failure) {
  const std::string uuid = device ? device->uuid() : std::string();
  if (isRefuseConnect(uuid)) {
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretConfig ==> Device uuid : {} isRefuseConnect, stop connect",
               uuid);
    if (failure) failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorConnect, "VANYX_BLE_IS_REFUSE_CONNECT"));
    return;
  }
  logEventService()->type = "ble_connect_ble_security";
  VanyxBLEBaseNewConfig::connectWithDeviceInfo(device, localKey, secKey, sign, std::move(success), std::move(failure));
}

}  // namespace vanyx
