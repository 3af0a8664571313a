#include "ble/session/plus_new_config.h"

#include "ble/frame/base_cryptology.h"
#include "ble/frame/ble_checksum.h"
#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/frame/scan/dev_info_interpreter.h"
#include "ble/session/status_service.h"
#include "ble/session/force_delete_frame.h"
#include "ble/core/active_protocols.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/once.h"

namespace vanyx {

namespace {

constexpr uint8_t kPlusConfigRandomBit = 0x08;
constexpr size_t kPlusConfigRandomLength = 16;
constexpr size_t kPlusConfigHeader = 4;
constexpr size_t kPlusConfigCrc = 2;
constexpr int32_t kPlusConfigCommonFailure = 124;
constexpr uint64_t kPlusConfigRemovalKeyType = 2;

VanyxError plusConfigCommonFailure(std::string_view message) {
  return BLEError::vanyxsdk_BLEErrorWithErrorCode(kPlusConfigCommonFailure, message);
}

}  // namespace

std::shared_ptr<VanyxBLEPlusNewConfig> VanyxBLEPlusNewConfig::create() {
  std::shared_ptr<VanyxBLEPlusNewConfig> config(new VanyxBLEPlusNewConfig());
  config->observeLifecycle();
  return config;
}

void VanyxBLEPlusNewConfig::didPackagedNotifyType(uint8_t type, const Bytes& frame) {
  auto codec = cryptologyManager();
  if (!codec) return;
  auto decrypted = codec->decodeWithPlusType(type, frame);
  if (!decrypted) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "VanyxBLEPlusNewConfig ==> decryptData length wrong!!!");
    return;
  }
  auto item = processNotifyData(*decrypted, type);
  if (!item) return;
  codec->confirmPlusType(type);  // decrypted and verified: its keys may take effect now
  item->decryptData = std::move(*decrypted);
  if (auto receiver = packageNotify()) receiver->plusConfigPackageWithDeviceInfo(deviceInfo(), *item);
}

void VanyxBLEPlusNewConfig::didLinkUp(const VanyxBLEDevicePtr& device) {
  VanyxBLEBaseNewConfig::didLinkUp(device);
  serialCheck_.reset();
}

std::optional<VanyxSmartBLEConfigNotifyItem> VanyxBLEPlusNewConfig::processNotifyData(const Bytes& payload,
                                                                                      uint8_t type) {
  auto device = deviceInfo();
  const std::string uuid = device ? device->uuid() : std::string();
  const size_t o = (type & kPlusConfigRandomBit) ? kPlusConfigRandomLength : 0;
  if (payload.size() < o + kPlusConfigHeader) {
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "-> {} -> processNotifyData -> BLE PLUS ==> no frame header", uuid);
    return std::nullopt;
  }
  const uint32_t serial = (uint32_t{payload[o]} << 8) | payload[o + 1];
  const uint8_t function = payload[o + 2];
  const size_t n = payload[o + 3];
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule,
             "-> {} -> processNotifyData -> BLE PLUS ==> snData {} functionData {} businessLengthData {}", uuid, serial,
             function, n);
  if (payload.size() < o + kPlusConfigHeader + n) return std::nullopt;
  if (payload.size() < o + kPlusConfigHeader + n + kPlusConfigCrc) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "BLE PLUS ==> SEC BLE crc check failure!!!! error");
    return std::nullopt;
  }
  const size_t crcAt = o + kPlusConfigHeader + n;
  const uint16_t crc = OTACalcCRC(payload.data() + o, static_cast<int32_t>(kPlusConfigHeader + n));
  const uint16_t received = static_cast<uint16_t>((uint16_t{payload[crcAt]} << 8) | payload[crcAt + 1]);
  if (crc != received) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "BLE PLUS ==> SEC BLE crc check failure!!!! error");
    return std::nullopt;
  }
  if (!serialCheck_.accept(serial)) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "-> {} -> BLE PLUS ==> serial {} repeated on the link, dropped", uuid,
               serial);
    return std::nullopt;
  }
  auto codec = cryptologyManager();
  VanyxSmartBLEConfigNotifyItem item;
  item.functionData = Bytes{function};
  item.frameType = function;
  const auto business = payload.begin() + static_cast<std::ptrdiff_t>(o + kPlusConfigHeader);
  item.businessData.assign(business, business + static_cast<std::ptrdiff_t>(n));
  item.configType = codec ? codec->protocolType2ConfigCharType(function) : 0;
  item.token = getCMDTokenWithType(item.configType);
  return item;
}

void VanyxBLEPlusNewConfig::connectWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& localKey,
                                                  const std::optional<std::string>& secKey,
                                                  const std::optional<std::string>& sign, VanyxSuccessHandler success,
                                                  VanyxFailureError failure) {
  logEventService()->type = "ble_connect_ble_plus";
  VanyxBLEBaseNewConfig::connectWithDeviceInfo(device, localKey, secKey, sign, std::move(success),
                                               std::move(failure));
}

void VanyxBLEPlusNewConfig::forceDeleteWithDeviceInfo(const VanyxBLEDevicePtr& argument, VanyxSuccessHandler success,
                                                      VanyxFailureError failure) {
  const auto outcome = vanyxBLEForceDeleteOutcome(success, failure);
  auto device = vanyxBLEForceDeleteTarget(argument, outcome, "VanyxBLEPlusNewConfig");
  if (!device) return;
  auto handler = handlerDelegate();
  if (!handler) {
    outcome.fail(plusConfigCommonFailure("VANYX_BLE_COMMON_FAILURE"));
    return;
  }
  std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = shared_from_this();
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  // Link up: the removal keys go to the codec for the frames that follow, then the delete frame.
  auto linkUp = [weakSelf, weakDevice, outcome](const Value& keys) {
    auto self = weakSelf.lock();
    auto device = weakDevice.lock();
    if (self && keys.is_object()) {
      if (auto codec = std::dynamic_pointer_cast<VanyxBLEBaseCryptology>(self->cryptologyManager())) {
        const auto text = [&keys](const char* name) {
          auto it = keys.find(name);
          return it != keys.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        codec->setPlusSecretKey1(text("encryptedAuthKey"));
        codec->setPlusServerRand(text("random"));
      }
    }
    vanyxBLEWriteForceDeleteFrame(device);
    outcome.succeed();
  };
  auto linkFailed = [weakDevice, outcome](const VanyxError&) {
    if (auto device = weakDevice.lock()) VanyxBLEStatusHandler::sharedInstance().disconnectDevice(device);
    outcome.fail(BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorConnect));
  };
  handler->unbindDevice(
      device,
      [weakSelf, weakDevice, outcome, linkUp, linkFailed] {
        auto self = weakSelf.lock();
        auto device = weakDevice.lock();
        auto handler = self ? self->handlerDelegate() : nullptr;
        if (!self || !device || !handler) {
          outcome.fail(plusConfigCommonFailure("VANYX_BLE_COMMON_FAILURE"));
          return;
        }
        handler->transEncKeyWithAdvModel(
            device->fields().advModel, kPlusConfigRemovalKeyType,
            [weakSelf, weakDevice, outcome, linkUp, linkFailed](const Value& keys) {
              auto self = weakSelf.lock();
              auto device = weakDevice.lock();
              if (!self || !device) {
                linkFailed(BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorConnect));
                return;
              }
              self->connectPeripheral(device, [linkUp, keys] { linkUp(keys); }, linkFailed);
            },
            [outcome](const VanyxError&) { outcome.fail(plusConfigCommonFailure("")); });
      },
      outcome.failureBlock());
}

VanyxBLEDevInfo VanyxBLEPlusNewConfig::devInfoWithHex(const std::string& hex, const VanyxBLEDevicePtr& device) const {
  return VanyxBLEDevInfoInterpreter::getPlusDevInfo(hex, device ? device->uuid() : "");
}

}  // namespace vanyx
