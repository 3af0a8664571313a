#include "ble/manager/ble_active_action.h"

#include <array>
#include <cstdlib>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/manager/ble_biz_tools.h"
#include "ble/session/status_service.h"
#include "ble/core/config_protocol.h"
#include "ble/session/pairing/base_new_active.h"
#include "cloud_api/smart_request.h"
#include "device_model/records/device_model.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"
#include "foundation/time_util.h"

namespace vanyx {

namespace {

constexpr std::array kActiveActionSecretNames = {"random", "sign", "blecore_oldLoaclKey", "encryptedVal", "encryptedRandom",
                                        "devCert", "publicKey", "caSignature", "secretKey1"};

void activeActionMaskSecrets(Value& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      bool secret = false;
      for (auto* name : kActiveActionSecretNames) secret = secret || it.key() == name;
      if (secret) {
        *it = it->is_string() ? Value(vanyxsdk_redactSecret(it->get_ref<const std::string&>())) : Value("***");
      } else {
        activeActionMaskSecrets(*it);
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) activeActionMaskSecrets(element);
  }
}

// Only a non-empty dictionary travels as "options", as pretty-printed JSON text.
void activeActionAddOptions(Value& post, const Value& options) {
  if (!options.is_object() || options.empty()) return;
  if (auto text = vanyxsdk_JSONStringWithOptions(options, kVanyxJSONWritingPrettyPrinted, nullptr)) post["options"] = *text;
}

std::string activeActionReason(const VanyxError& error) { return error.failureReason(); }

// The analytics step of a failed registration or activation, on the session's pairing manager.
void activeActionLogStep(const VanyxBLEDevicePtr& device, int32_t code, const VanyxError& error) {
  if (!device) return;
  auto active = std::dynamic_pointer_cast<VanyxBLEBaseNewActive>(device->activeManager());
  if (!active) return;
  active->logEventStepWithError(BLEError::vanyxsdk_BLEErrorWithErrorCode(code, activeActionReason(error)));
}

Value activeActionGid(int64_t homeId) { return Value{{"gid", homeId}}; }

}  // namespace

std::string vanyxBLEResultDevId(const Value& result) {
  if (!result.is_object()) return {};
  auto it = result.find("devId");
  if (it == result.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return {};
}

namespace {

std::string activeAnswerText(const Value& result, const char* key) {
  if (!result.is_object()) return {};
  auto it = result.find(key);
  if (it == result.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return {};
}

}  // namespace

VanyxBLEKeyAnswer vanyxBLEReadKeyAnswer(const Value& result) {
  return {activeAnswerText(result, "encryptedAuthKey"), activeAnswerText(result, "random"),
          activeAnswerText(result, "errorCode")};
}

VanyxBLEActivationAnswer vanyxBLEReadActivationAnswer(const Value& result) {
  VanyxBLEActivationAnswer answer;
  answer.devId = vanyxBLEResultDevId(result);
  answer.localKey = activeAnswerText(result, "localKey");
  answer.secKey = activeAnswerText(result, "secKey");
  answer.sign = activeAnswerText(result, "sign");
  answer.beaconKey = activeAnswerText(result, "beaconKey");
  answer.uuid = activeAnswerText(result, "uuid");
  answer.errorCode = activeAnswerText(result, "errorCode");
  answer.oldLocalKey = activeAnswerText(result, std::string(kVanyxBLEOldLocalKey).c_str());
  return answer;
}

VanyxBLECorrectedKeys vanyxBLEReadCorrectedKeys(const Value& result, const std::string& localKey,
                                                const std::string& secKey) {
  VanyxBLECorrectedKeys keys;
  const std::string local = activeAnswerText(result, "localKey");
  const std::string secret = activeAnswerText(result, "secKey");
  keys.localKey = local.empty() ? localKey : local;
  keys.secKey = secret.empty() ? secKey : secret;
  if (result.is_object() && result.contains("sign") && result["sign"].is_string()) keys.sign = result["sign"].get<std::string>();
  return keys;
}

Value vanyxBLERedactedAnswer(const Value& value) {
  Value copy = vanyxsdk_redacted(value);
  activeActionMaskSecrets(copy);
  return copy;
}

VanyxBLEActiveAction::VanyxBLEActiveAction() : request_(std::make_shared<VanyxSmartRequest>()) {}

std::shared_ptr<VanyxSmartRequest> VanyxBLEActiveAction::request() const {
  std::lock_guard lock(mutex_);
  return request_;
}

Value VanyxBLEActiveAction::registerPostData(const VanyxBLEDevicePtr& device, const std::string& encryptedAuthKey,
                                             const std::string& productKey, const std::string& mac,
                                             const Value& options) {
  Value post = Value::object();
  if (device) {
    const auto fields = device->fields();
    post["uuid"] = fields.IDType == 1 ? std::string() : fields.uuid;
  }
  post["encryptedAuthKey"] = encryptedAuthKey;
  post["productKey"] = productKey;
  post["ability"] = 5;
  if (!mac.empty()) post["mac"] = mac;
  activeActionAddOptions(post, options);
  return post;
}

Value VanyxBLEActiveAction::activePostData(const VanyxBLEDevicePtr& device, const std::string& devId,
                                           const std::string& encryptedAuthKey, const std::string& productKey,
                                           const std::string& pv, const std::string& sv, bool isShare,
                                           const std::string& version, const Value& options) {
  Value post{{"devId", devId},     {"encryptedAuthKey", encryptedAuthKey},
             {"productKey", productKey}, {"ability", 5},
             {"pv", pv},           {"sv", sv},
             {"bindUser", true},   {"timeZone", vanyxsdk_timeZone()},
             {"isShare", isShare}};
  activeActionAddOptions(post, options);
  if (std::strtod(version.c_str(), nullptr) > 4.01) post["cloudPv"] = "2.2";
  bool secV2 = false;
  if (device) {
    secV2 = device->fields().isSupportV2Secret;
    if (secV2) {
      bool history = false;
      if (auto config = device->configManager()) {
        if (auto codec = config->cryptologyManager()) history = codec->isHistoryConnectProcess();
      }
      post["btScyChannel"] = Value{{"enable", history ? 0 : 1}, {"version", "1.0"}};
    }
  }
  post["secV2"] = secV2;
  return post;
}

void VanyxBLEActiveAction::registerDevice(const VanyxBLEDevicePtr& device, int64_t homeId,
                                          const std::string& encryptedAuthKey, const std::string& productKey,
                                          const std::string& mac, const std::string& version, const Value& options,
                                          VanyxSuccessDict success, VanyxFailureError failure) {
  registerDeviceWith(request(), device, homeId, encryptedAuthKey, productKey, mac, version, options,
                     std::move(success), std::move(failure));
}

void VanyxBLEActiveAction::activeDevice(const VanyxBLEDevicePtr& device, const std::string& devId, int64_t homeId,
                                        const std::string& encryptedAuthKey, const std::string& productKey,
                                        const std::string& pv, const std::string& sv, bool isShare,
                                        const std::string& version, const Value& options, VanyxSuccessDict success,
                                        VanyxFailureError failure) {
  activeDeviceWith(request(), device, devId, homeId, encryptedAuthKey, productKey, pv, sv, isShare, version, options,
                   std::move(success), std::move(failure));
}

void VanyxBLEActiveAction::registerDeviceWith(const std::shared_ptr<VanyxSmartRequest>& request,
                                              const VanyxBLEDevicePtr& device, int64_t homeId,
                                              const std::string& encryptedAuthKey, const std::string& productKey,
                                              const std::string& mac, const std::string& version,
                                              const Value& options, VanyxSuccessDict success,
                                              VanyxFailureError failure) {
  const Value post = registerPostData(device, encryptedAuthKey, productKey, mac, options);
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "-> {} -> {} -> {}", device ? device->uuid() : "", "registerDevice",
             vanyxBLERedactedAnswer(post).dump());
  // The calls hold the request object until they answer.
  request->requestWithApiName(
      kVanyxBLERegisterApi, post, activeActionGid(homeId), version,
      [request, success](const Value& result) {
        if (success) success(result);
      },
      [request, failure, weakDevice = std::weak_ptr<VanyxBLEDeviceInfoProtocol>(device)](const VanyxError& error) {
        if (failure) failure(error);
        activeActionLogStep(weakDevice.lock(), kVanyxBLEErrorRegisterFailed, error);
      });
}

void VanyxBLEActiveAction::activeDeviceWith(const std::shared_ptr<VanyxSmartRequest>& request,
                                            const VanyxBLEDevicePtr& device, const std::string& devId, int64_t homeId,
                                            const std::string& encryptedAuthKey, const std::string& productKey,
                                            const std::string& pv, const std::string& sv, bool isShare,
                                            const std::string& version, const Value& options,
                                            VanyxSuccessDict success, VanyxFailureError failure) {
  const Value post = activePostData(device, devId, encryptedAuthKey, productKey, pv, sv, isShare, version, options);
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "-> {} -> {} -> {}", device ? device->uuid() : "", "activeDevice",
             vanyxBLERedactedAnswer(post).dump());
  request->requestWithApiName(
      kVanyxBLEActiveApi, post, activeActionGid(homeId), version,
      [request, success](const Value& result) {
        if (success) success(result);
      },
      [request, failure, weakDevice = std::weak_ptr<VanyxBLEDeviceInfoProtocol>(device)](const VanyxError& error) {
        if (failure) failure(error);
        if (error.code != kVanyxCloudDeviceHasResetFactory && error.code != kVanyxCloudNotExists) {
          activeActionLogStep(weakDevice.lock(), kVanyxBLEErrorActiveFailed, error);
        }
      });
}

void VanyxBLEActiveAction::registerDeviceToServe(const std::string& uuid, const std::string& devId, int64_t homeId,
                                                 const std::string& encryptedAuthKey, const std::string& productKey,
                                                 const std::string& pv, const std::string& sv, const std::string& mac,
                                                 bool isRegisterKey, bool isShare, const Value& options,
                                                 VanyxSuccessDict success, VanyxFailureError failure) {
  auto request = std::make_shared<VanyxSmartRequest>();
  {
    std::lock_guard lock(mutex_);
    request_ = request;
  }
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
  std::string givenDevId = devId;
  if (device) {
    const auto fields = device->fields();
    if (fields.businessType == kVanyxBLEBusinessTypeMultiUser && !fields.bondState) {
      VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> {} -> {}", uuid, "registerDeviceToServe",
                 "BusinessTypeMulitUser ==> device bondState is NO, register firstly");
      givenDevId.clear();
    }
  }
  const std::string registerVersion = isRegisterKey ? "3.0" : "1.0";
  const std::string activeVersion = isRegisterKey ? "4.1" : "2.0";

  // Register, then activate the device id the registration gave; `oldLocalKey` (when set) joins the result.
  auto registerThenActivate = [this, request, device, homeId, encryptedAuthKey, productKey, pv, sv, mac, isShare,
                               options, registerVersion, activeVersion](
                                  std::optional<std::string> oldLocalKey, VanyxSuccessDict done,
                                  VanyxFailureError failed) {
    registerDeviceWith(
        request, device, homeId, encryptedAuthKey, productKey, mac, registerVersion, options,
        [this, request, device, homeId, encryptedAuthKey, productKey, pv, sv, isShare, options, activeVersion,
         oldLocalKey, done, failed](const Value& registered) {
          // A refusal inside the answer goes to the pairing manager as it is: there is no device to activate.
          if (registered.is_object() && registered.contains("errorCode")) {
            if (done) done(registered);
            return;
          }
          const std::string newDevId = vanyxBLEResultDevId(registered);
          activeDeviceWith(
              request, device, newDevId, homeId, encryptedAuthKey, productKey, pv, sv, isShare, activeVersion,
              options,
              [newDevId, oldLocalKey, done](const Value& activated) {
                Value result = activated.is_object() ? activated : Value::object();
                result["devId"] = newDevId;
                if (oldLocalKey) result[std::string(kVanyxBLEOldLocalKey)] = *oldLocalKey;
                if (done) done(result);
              },
              failed);
        },
        failed);
  };

  if (givenDevId.empty()) {
    registerThenActivate(std::nullopt, std::move(success), std::move(failure));
    return;
  }
  activeDeviceWith(
      request, device, givenDevId, homeId, encryptedAuthKey, productKey, pv, sv, isShare, activeVersion, options,
      [givenDevId, success](const Value& activated) {
        Value result = activated.is_object() ? activated : Value::object();
        result["devId"] = givenDevId;
        if (success) success(result);
      },
      [uuid, registerThenActivate, success, failure](const VanyxError& error) {
        if (error.code != kVanyxCloudDeviceHasResetFactory && error.code != kVanyxCloudNotExists) {
          if (failure) failure(error);
          return;
        }
        std::optional<std::string> oldLocalKey;
        if (auto model = VanyxBLEBizTools::getDeviceModelWithUUID(uuid)) oldLocalKey = model->localKey();
        registerThenActivate(oldLocalKey, success, failure);
      });
}

}  // namespace vanyx
