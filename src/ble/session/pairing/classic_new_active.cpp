#include "ble/session/pairing/classic_new_active.h"

#include <cmath>
#include <cstdio>

#include "ble/frame/ble_utils.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "foundation/crypto/hash.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_log_utils.h"

namespace vanyx {

namespace {

constexpr std::string_view kClassicActiveType = "ble_config_ble";
constexpr size_t kClassicActiveAuthKeyOffset = 8;
constexpr size_t kClassicActiveAuthKeyLength = 16;

std::string classicActiveMillis(double millis) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.0f", millis);
  return text;
}

}  // namespace

std::shared_ptr<VanyxBLEClassicNewActive> VanyxBLEClassicNewActive::create() {
  std::shared_ptr<VanyxBLEClassicNewActive> manager(new VanyxBLEClassicNewActive());
  manager->observeBluetoothClose();
  return manager;
}

std::vector<VanyxBLEBaseNewActive::Step> VanyxBLEClassicNewActive::hookProcess(const StepOps& ops) {
  return {ops.startConnectOP, ops.getDevInfoOP, ops.reg2ServerOP, ops.sendPWDOP,
          ops.activeDeviceOP, ops.syncDeviceOP, ops.queryDPOP,    ops.notifyOP};
}

void VanyxBLEClassicNewActive::preActiveConfig() {
  auto device = deviceInfo();
  const auto fields = device ? device->fields() : VanyxBLEDeviceFields{};
  const auto advModel = fields.advModel;
  const bool visible = !advModel || (VanyxBLEUtils::containVisiableString(advModel->uuid.value_or("")) &&
                                     VanyxBLEUtils::containVisiableString(advModel->productId.value_or("")));
  if (device && visible) {
    const double millis = std::floor(Clock::wallSecondsSince1970() * 1000);
    const std::string pairID = "pairID_" + classicActiveMillis(millis);
    setPairID(pairID);
    VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBLEActiveStartEvent,
                                             Value{{"type", std::string(kClassicActiveType)},
                                                   {"uuid", fields.uuid},
                                                   {"pid", fields.pid},
                                                   {"bleV2Crpt", fields.isSupportV2Secret ? 1 : 0},
                                                   {"token", pairID}});
    updateLogEventService([&](VanyxBLELogEventService& record) {
      record.pairID = pairID;
      record.type = std::string(kClassicActiveType);
    });
  }
  // Armed even when the advertisement could not be recorded: several steps end without a report and rely on
  // the time-out to end the attempt.
  armTimeout();
}

std::optional<std::string> VanyxBLEClassicNewActive::registrationAuthKey(const std::optional<std::string>& authKey) {
  if (!authKey || authKey->empty()) return std::nullopt;
  const std::string digest = vanyxsdk_md5String(Bytes(authKey->begin(), authKey->end()));
  return digest.substr(kClassicActiveAuthKeyOffset, kClassicActiveAuthKeyLength);
}

void VanyxBLEClassicNewActive::registerToServer() {
  auto queue = currentQueue();
  suspendQueue(queue);
  const int64_t index = logIndex();
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "-> {} -> classic active -> {}",
             deviceInfo() ? deviceInfo()->uuid() : "", stepText(index, "start register 2 server"));
  auto device = deviceInfo();
  const auto reply = baseDevInfo();
  const auto authKey = reply ? registrationAuthKey(reply->authKey) : std::nullopt;
  if (!device || !authKey) {
    // No key to register with: the time-out ends the attempt.
    cancelQueue(queue);
    return;
  }
  auto handler = handlerDelegate();
  if (!handler) return;  // held until the time-out
  const auto fields = device->fields();
  std::weak_ptr<VanyxBLEClassicNewActive> weakSelf =
      std::static_pointer_cast<VanyxBLEClassicNewActive>(shared_from_this());
  handler->registerToServe(
      fields.uuid, "", *authKey, fields.pid, reply->pv.value_or(""), reply->sv.value_or(""), "", false,
      fields.businessType == kVanyxBLEBusinessTypeMultiUser, Value::object(),
      [weakSelf, queue, index](const Value& result) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (self->isTimeout() || !self->isRunning() || queue != self->currentQueue()) {
          self->cancelQueue(queue);
          return;
        }
        const bool bindError = result.is_object() && result.contains("errorCode") && result["errorCode"].is_string() &&
                               activeSuccessErrorTable().contains(result["errorCode"].get<std::string>());
        if (bindError) {
          self->activeSuccessError(self->deviceInfo(), result);
          self->cancelQueue(queue);
          return;
        }
        self->setRegRes(result);
        self->logStep(stepText(index, "register 2 server success"));
        self->resumeOrCancel(queue);
      },
      [weakSelf, queue, index](const VanyxError& error) {
        auto self = weakSelf.lock();
        if (!self) return;
        // No report now: the attempt ends with the time-out.
        self->logStep(stepText(index, "register 2 server failed, " + std::to_string(error.code)));
        self->cancelQueue(queue);
      });
}

}  // namespace vanyx
