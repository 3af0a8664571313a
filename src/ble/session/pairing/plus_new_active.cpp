/*
 * Supplies what the shared pairing flow needs for a Plus device: the order of its steps, the
 * pairing id, and the handling of the cloud's two answers. The device's codec is the state these
 * answers meet in: the key answer writes key 1 and the server random into it, and the registration
 * answer later adds the auth key. Registration is asynchronous, so it opens a step queue first,
 * and its callbacks then let that queue go on or end it. Those callbacks hold the manager weakly,
 * so an answer that comes after the manager is gone has no effect.
 */
#include "ble/session/pairing/plus_new_active.h"

#include <cmath>
#include <cstdio>

#include "ble/frame/base_cryptology.h"
#include "ble/frame/ble_utils.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/session/base_new_config.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_log_utils.h"

namespace vanyx {

namespace {

constexpr std::string_view kPlusActiveType = "ble_config_ble_plus";
constexpr size_t kPlusActiveAuthKeyPrefix = 6;

// "%.0f" writes a double without exponent or decimals: 1700000000000.0 becomes "1700000000000".
std::string plusActiveMillis(double millis) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.0f", millis);
  return text;
}

// A result that is no object, a missing key and a value that is not a string all give "", so
// callers cannot tell them apart. A numeric errorCode therefore reads as no error code.
std::string plusActiveText(const Value& result, const char* key) {
  return result.is_object() && result.contains(key) && result[key].is_string() ? result[key].get<std::string>()
                                                                                : std::string();
}

// Null when the device or its configuration is missing, or when the cryptology manager is of
// another type. Callers then leave the keys unwritten.
std::shared_ptr<VanyxBLEBaseCryptology> plusActiveCodec(const VanyxBLEDevicePtr& device) {
  auto config = device ? device->configManager() : nullptr;
  return config ? std::dynamic_pointer_cast<VanyxBLEBaseCryptology>(config->cryptologyManager()) : nullptr;
}

}  // namespace

std::shared_ptr<VanyxBLEPlusNewActive> VanyxBLEPlusNewActive::create() {
  // The constructor is protected, which rules out make_shared. The observer is set up after the
  // shared pointer exists, because an object can hand out weak references to itself only from then
  // on.
  std::shared_ptr<VanyxBLEPlusNewActive> manager(new VanyxBLEPlusNewActive());
  manager->observeBluetoothClose();
  return manager;
}

std::vector<VanyxBLEBaseNewActive::Step> VanyxBLEPlusNewActive::hookProcess(const StepOps& ops) {
  // Registration follows the device information step because registerToServer sends the auth key
  // and versions found in baseDevInfo().
  return {ops.getEncKeyOP,    ops.startConnectOP, ops.getDevInfoOP, ops.reg2ServerOP,
          ops.activeDeviceOP, ops.syncDeviceOP,   ops.queryDPOP,    ops.notifyOP};
}

void VanyxBLEPlusNewActive::preActiveConfig() {
  auto device = deviceInfo();
  if (!device) return;
  const auto fields = device->fields();
  const auto advModel = fields.advModel;
  // With an advertisement model present, both its uuid and its product id must pass the check, or
  // no pairing id is set and no start event is sent. A device without a model skips the check.
  if (advModel && (!VanyxBLEUtils::containVisiableString(advModel->uuid.value_or("")) ||
                   !VanyxBLEUtils::containVisiableString(advModel->productId.value_or("")))) {
    return;
  }
  const double millis = std::floor(Clock::wallSecondsSince1970() * 1000);
  // The same id goes to the manager, the start event's token and the log record, so that the three
  // can be matched.
  const std::string pairID = "pairID_" + plusActiveMillis(millis);
  setPairID(pairID);
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBLEActiveStartEvent, Value{{"type", std::string(kPlusActiveType)},
                                                                             {"uuid", fields.uuid},
                                                                             {"pid", fields.pid},
                                                                             {"bleV2Crpt", fields.isSupportV2Secret ? 1 : 0},
                                                                             {"token", pairID}});
  updateLogEventService([&](VanyxBLELogEventService& record) {
    record.pairID = pairID;
    record.type = std::string(kPlusActiveType);
  });
}

void VanyxBLEPlusNewActive::configCryptology(const Value& result) {
  auto codec = plusActiveCodec(deviceInfo());
  if (!codec) return;
  codec->setPlusSecretKey1(plusActiveText(result, "encryptedAuthKey"));
  codec->setPlusServerRand(plusActiveText(result, "random"));
}

void VanyxBLEPlusNewActive::registerToServer() {
  auto queue = openRegistrationStep();
  if (!queue) return;
  const int64_t index = logIndex();
  auto device = deviceInfo();
  auto handler = handlerDelegate();
  if (!device || !handler) return;  // held until the time-out
  // Missing device information becomes an empty record, so its absent fields reach the cloud call
  // as "" through value_or.
  const auto reply = baseDevInfo().value_or(VanyxBLEDevInfo{});
  const auto fields = device->fields();
  std::weak_ptr<VanyxBLEPlusNewActive> weakSelf = std::static_pointer_cast<VanyxBLEPlusNewActive>(shared_from_this());
  handler->registerToServe(
      fields.uuid, "", reply.authKey.value_or(""), fields.pid, reply.pv.value_or(""), reply.sv.value_or(""), "", true,
      fields.businessType == kVanyxBLEBusinessTypeMultiUser, Value::object(),
      [weakSelf, queue, index](const Value& result) {
        auto self = weakSelf.lock();
        if (!self || !self->keepRegistrationResult(queue, result)) return;
        const std::string code = plusActiveText(result, "errorCode");
        // These codes end the pairing before the auth key is written: the result is reported
        // first, then the queue is cancelled.
        if (!code.empty() && activeSuccessErrorTable().contains(code)) {
          self->activeSuccessError(self->deviceInfo(), result);
          self->cancelQueue(queue);
          return;
        }
        // Any other cloud error code does not stop the pairing.
        const std::string localKey = plusActiveText(result, "localKey");
        if (auto codec = plusActiveCodec(self->deviceInfo())) {
          // A local key below six characters gives an empty auth key, not a short one: "abcde"
          // becomes "", "abcdefgh" becomes "abcdef".
          codec->setPlusAuthKey(localKey.size() < kPlusActiveAuthKeyPrefix ? std::string()
                                                                           : localKey.substr(0, kPlusActiveAuthKeyPrefix));
        }
        self->logStep(stepText(index, "register 2 server success"));
        // The queue goes on after the codec has its auth key, so the later steps find the key in
        // place.
        self->resumeOrCancel(queue);
      },
      [weakSelf, queue, index](const VanyxError& error) {
        if (auto self = weakSelf.lock()) {
          self->registrationFailed(queue, error, stepText(index, "register 2 server failed"));
        }
      });
}

}  // namespace vanyx
