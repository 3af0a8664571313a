#include "ble/session/pairing/secret_zigbee_new_active.h"

#include "ble/frame/ble_device_error.h"
#include "ble/core/config_protocol.h"

namespace vanyx {

namespace {

// Config type of the gateway's network parameters; the device answers one byte, 00 when it takes them.
constexpr uint64_t kZigbeeActiveGatewayType = 64;
constexpr int kZigbeeActiveJsonIndent = 2;

}  // namespace

std::shared_ptr<VanyxBLESecretZigbeeNewActive> VanyxBLESecretZigbeeNewActive::create() {
  std::shared_ptr<VanyxBLESecretZigbeeNewActive> manager(new VanyxBLESecretZigbeeNewActive());
  manager->observeBluetoothClose();
  return manager;
}

void VanyxBLESecretZigbeeNewActive::pairZigbeeSubDeviceWithBleChannel(const VanyxBLEDevicePtr& device,
                                                                      VanyxSuccessID success,
                                                                      VanyxFailureError failure) {
  startHalf(false, device, std::move(success), std::move(failure));
}

void VanyxBLESecretZigbeeNewActive::startPreActiveWithDevice(const VanyxBLEDevicePtr& device, VanyxSuccessID success,
                                                             VanyxFailureError failure) {
  startHalf(true, device, std::move(success), std::move(failure));
}

void VanyxBLESecretZigbeeNewActive::startHalf(bool preActive, const VanyxBLEDevicePtr& device, VanyxSuccessID success,
                                              VanyxFailureError failure) {
  std::weak_ptr<VanyxBLEBaseNewActive> weakBase = shared_from_this();
  if (!openPreActive(device, failure, [weakBase, preActive, device, success, failure] {
        auto self = std::dynamic_pointer_cast<VanyxBLESecretZigbeeNewActive>(weakBase.lock());
        if (self) self->startHalf(preActive, device, success, failure);
      })) {
    return;
  }
  isPreActive_.store(preActive);
  execDualActiveSuccess(std::move(success), std::move(failure));
}

void VanyxBLESecretZigbeeNewActive::keyAnsweredBindError(const Value& answerWithUuid) {
  auto success = dualSuccess();
  if (!success) return;
  success(answerWithUuid);
  // A sub-device pairing leaves the link open.
  if (isPreActive()) leaveBoundDevice(answerWithUuid);
}

void VanyxBLESecretZigbeeNewActive::activationSucceeded() {
  auto success = dualSuccess();
  if (!success) return;
  if (isPreActive()) {
    success(nullptr);
    return;
  }
  const auto reply = securityDevInfo();
  success(reply && reply->zigbeeMac ? Value(*reply->zigbeeMac) : Value(""));
}

void VanyxBLESecretZigbeeNewActive::activationFailed(const VanyxError&) {
  activeFailActionWithError(BLEError::errorWithErrorCode(VanyxBLEErrorPair, "VANYX_BLE_PAIR_FAILURE"));
}

std::optional<std::string> VanyxBLESecretZigbeeNewActive::activationAuthKey() const {
  // A sub-device pairing activates under the key the session already holds.
  if (!isPreActive()) return std::string();
  return VanyxBLEDualBaseNewActive::activationAuthKey();
}

void VanyxBLESecretZigbeeNewActive::publishGatewayInfoWithBleChannel(const VanyxBLEDevicePtr& device,
                                                                    const Value& gatewayInfo, VanyxSuccessBOOL success,
                                                                    VanyxFailureError failure) {
  auto config = device ? device->configManager() : nullptr;
  if (!config) {
    if (failure) failure(BLEError::errorWithErrorCode(110, "VANYX_BLE_DEVICE_NOT_EXIST"));
    return;
  }
  // The parameters carry the network key: they are sent, never logged.
  const std::string text = gatewayInfo.dump(kZigbeeActiveJsonIndent);
  Bytes payload(text.begin(), text.end());
  payload.push_back(0x00);
  config->publishCommandWithDeviceInfo(
      device, kZigbeeActiveGatewayType, payload,
      [success](const Bytes& answer) {
        if (success) success(answer == Bytes{0x00});
      },
      [failure](const VanyxError& error) {
        if (failure) failure(error);
      });
}

}  // namespace vanyx
