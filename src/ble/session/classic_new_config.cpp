#include "ble/session/classic_new_config.h"

#include "ble/frame/ble_device_error.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/frame/scan/dev_info_interpreter.h"
#include "ble/session/status_service.h"
#include "ble/session/force_delete_frame.h"
#include "ble/core/active_protocols.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/once.h"

namespace vanyx {

namespace {

constexpr int32_t kClassicConfigCommonFailure = 124;

}  // namespace

std::shared_ptr<VanyxBLEClassicNewConfig> VanyxBLEClassicNewConfig::create() {
  std::shared_ptr<VanyxBLEClassicNewConfig> config(new VanyxBLEClassicNewConfig());
  config->observeLifecycle();
  return config;
}

void VanyxBLEClassicNewConfig::didLinkUp(const VanyxBLEDevicePtr& device) {
  VanyxBLEBaseNewConfig::didLinkUp(device);
  frameSeqCheck_.reset();
}

void VanyxBLEClassicNewConfig::didPackagedNotifyTypeWithSeq(uint8_t type, uint8_t seq, const Bytes& frame) {
  if (!frameSeqCheck_.accept(seq)) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "BLE Classic ==> frame number {} repeated on the link, dropped", seq);
    return;
  }
  didPackagedNotifyType(type, frame);
}

void VanyxBLEClassicNewConfig::didPackagedNotifyType(uint8_t type, const Bytes& frame) {
  auto codec = cryptologyManager();
  if (!codec) return;
  const uint32_t configType = codec->protocolType2ConfigCharType(type);
  VanyxSmartBLEConfigNotifyItem item;
  item.frameType = type;
  item.decryptData = codec->decodeWithConfigType(configType, frame).value_or(Bytes{});
  item.token = getCMDTokenWithType(configType);
  item.configType = configType;
  item.businessData = frame;
  if (auto receiver = packageNotify()) receiver->classicConfigPackageWithDeviceInfo(deviceInfo(), item);
}

void VanyxBLEClassicNewConfig::connectWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& localKey,
                                                     const std::optional<std::string>& secKey,
                                                     const std::optional<std::string>& sign,
                                                     VanyxSuccessHandler success, VanyxFailureError failure) {
  logEventService()->type = "ble_connect_ble";
  VanyxBLEBaseNewConfig::connectWithDeviceInfo(device, localKey, secKey, sign, std::move(success),
                                               std::move(failure));
}

void VanyxBLEClassicNewConfig::forceDeleteWithDeviceInfo(const VanyxBLEDevicePtr& argument,
                                                         VanyxSuccessHandler success, VanyxFailureError failure) {
  const auto outcome = vanyxBLEForceDeleteOutcome(success, failure);
  auto device = vanyxBLEForceDeleteTarget(argument, outcome, "VanyxBLEClassicNewConfig");
  if (!device) return;
  auto handler = handlerDelegate();
  if (!handler) {
    outcome.fail(BLEError::vanyxsdk_BLEErrorWithErrorCode(kClassicConfigCommonFailure, "VANYX_BLE_COMMON_FAILURE"));
    return;
  }
  std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = shared_from_this();
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  handler->unbindDevice(
      device,
      [weakSelf, weakDevice, outcome] {
        auto self = weakSelf.lock();
        auto device = weakDevice.lock();
        if (!self || !device) {
          outcome.fail(BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorConnect, "VANYX_BLE_CONNECT_FAILURE"));
          return;
        }
        self->connectPeripheral(
            device,
            [weakDevice, outcome] {
              vanyxBLEWriteForceDeleteFrame(weakDevice.lock());
              outcome.succeed();
            },
            [outcome](const VanyxError&) {
              // The link's own error is not passed on: the caller learns that the device was not reached.
              outcome.fail(BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorConnect, "VANYX_BLE_CONNECT_FAILURE"));
            });
      },
      outcome.failureBlock());
}

VanyxBLEDevInfo VanyxBLEClassicNewConfig::devInfoWithHex(const std::string& hex,
                                                        const VanyxBLEDevicePtr& device) const {
  return VanyxBLEDevInfoInterpreter::getBaseDevInfo(hex, device ? device->uuid() : "");
}

}  // namespace vanyx
